#include "logging/ConsoleSink.hpp"

#include "common/WriteFully.hpp"
#include "logging/Logger.hpp"
#include "logging/ReleaseLargeBuffer.hpp"

namespace halyard::logging {

ConsoleSink::ConsoleSink(int fd, LogLineFormatter formatter) : fd_(fd), formatter_(formatter) {}

void ConsoleSink::sink_it_(const spdlog::details::log_msg& msg) {
    const ReleaseLargeBuffer release(buffer_);
    buffer_.clear();
    formatter_.format(msg, currentThreadName(), currentRecordError(), buffer_);
    // A closed or full console has nowhere to report to; the record is dropped.
    (void)common::writeFully(fd_, buffer_);
}

}  // namespace halyard::logging
