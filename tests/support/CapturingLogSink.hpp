// Captures every log record while it is installed, with the error it carries.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halyard::testing {

struct CapturedRecord {
    std::string logger;
    spdlog::level::level_enum level;
    std::string message;
    std::exception_ptr error;  // nullptr when the record carries none
    std::string errorSummary() const;
};

class CapturingLogSink {
public:
    CapturingLogSink();
    ~CapturingLogSink();
    CapturingLogSink(const CapturingLogSink&) = delete;
    CapturingLogSink& operator=(const CapturingLogSink&) = delete;

    std::vector<CapturedRecord> records() const;
    std::vector<std::string> messages() const;
    // Messages at one level only.
    std::vector<std::string> messages(spdlog::level::level_enum level) const;
    // True when any record's message or error trace contains `text`.
    bool contains(const std::string& text) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace halyard::testing
