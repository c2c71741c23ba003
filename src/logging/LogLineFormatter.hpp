// The exact text of a log record, the same for the files and for the console: time stamp, level,
// process id, thread, logger and message on one line, then the trace of an attached error.
#pragma once

#include <spdlog/details/log_msg.h>

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "schedule/TimeZone.hpp"

namespace halyard::logging {

class LogLineFormatter {
public:
    // `zone` gives the local time of the stamps; `colours` wraps parts of each line in ANSI
    // colour sequences (decided once, at set-up, from whether the process runs with a terminal).
    LogLineFormatter(schedule::TimeZone zone, bool colours);

    // Appends the whole record to `out`: the line and, when `error` is set, an empty line, the
    // error's trace (each error's type and message, its frames under it, "Caused by: " before
    // each cause) and one more empty line. In the message and in each type and message of the
    // trace, line feed and carriage return are written as "\n" and "\r"; every other control
    // character except tab, and U+2028, U+2029 and the bidirectional controls U+202A..U+202E and
    // U+2066..U+2069, as "\uxxxx"; each byte that is not part of well-formed UTF-8 as "\xnn" (hex
    // in lower case): a record's lines are then only the ones laid out here, and they are UTF-8.
    void format(const spdlog::details::log_msg& record, std::string_view threadName, const std::exception_ptr* error,
                std::string& out) const;
    std::string format(const spdlog::details::log_msg& record, std::string_view threadName,
                       const std::exception_ptr* error = nullptr) const;

    // "2024-01-15T10:30:00.123+01:00", or "...Z" when the zone's offset is zero at that instant.
    std::string formatTimestamp(std::chrono::system_clock::time_point time) const;

    // "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (critical shows as "ERROR", off as "OFF").
    static std::string_view levelName(spdlog::level::level_enum level);

    const schedule::TimeZone& zone() const { return zone_; }
    bool colours() const { return colours_; }

private:
    void appendTimestamp(std::string& out, std::chrono::system_clock::time_point time) const;

    schedule::TimeZone zone_;
    bool colours_;
    long pid_;
};

// True when standard input and standard output are both terminals: then log lines get colours.
bool runsWithTerminal();

}  // namespace halyard::logging
