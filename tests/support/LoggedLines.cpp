/*
 * Flattens captured log records into one comparable text each, keeping their order and dropping
 * loggers outside the wanted prefix.
 */
#include "support/LoggedLines.hpp"

namespace halyard::testing {

std::vector<std::string> loggedLines(const CapturingLogSink& logs, const std::string& loggerNamePrefix) {
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
        // A logger name shorter than the prefix compares unequal and is skipped; an empty prefix
        // lets every record through.
        if (record.logger.compare(0, loggerNamePrefix.size(), loggerNamePrefix) != 0) {
            continue;
        }
        const char* level = record.level == spdlog::level::info   ? "INFO "
                            : record.level == spdlog::level::warn ? "WARN "
                            : record.level == spdlog::level::err  ? "ERROR "
                                                                  : "OTHER ";
        lines.push_back(level + record.message + (record.error ? " +error" : ""));
    }
    return lines;
}

}  // namespace halyard::testing
