// Writes every record to standard output or standard error in the log line format.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

#include "logging/LogLineFormatter.hpp"

namespace halyard::logging {

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // `fd` stays owned by the caller (STDOUT_FILENO, STDERR_FILENO).
    ConsoleSink(int fd, LogLineFormatter formatter);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    int fd_;
    LogLineFormatter formatter_;
    std::string buffer_;
};

}  // namespace halyard::logging
