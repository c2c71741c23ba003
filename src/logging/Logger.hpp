// The logger every component writes through: one named logger per component, named by its
// type's full dotted name ("halyard.bird.BirdProtocolSessionParser"). Records pass through one
// shared distribution sink, which the log set-up fills with the real destinations.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace halyard::logging {

class Logger {
public:
    explicit Logger(std::string_view name);

    const std::string& name() const { return logger_->name(); }
    bool enabled(spdlog::level::level_enum level) const { return logger_->should_log(level); }

    void info(std::string_view message) const { log(spdlog::level::info, nullptr, message); }
    void warn(std::string_view message) const { log(spdlog::level::warn, nullptr, message); }
    void error(std::string_view message) const { log(spdlog::level::err, nullptr, message); }
    // Records that carry an error: its trace follows the line.
    void warn(const std::exception_ptr& error, std::string_view message) const {
        log(spdlog::level::warn, error, message);
    }
    void error(const std::exception_ptr& error, std::string_view message) const {
        log(spdlog::level::err, error, message);
    }

    // Formatted forms; the message is only built when the level passes the threshold.
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        logFormatted(spdlog::level::info, nullptr, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        logFormatted(spdlog::level::warn, nullptr, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        logFormatted(spdlog::level::err, nullptr, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(const std::exception_ptr& error, fmt::format_string<Args...> format, Args&&... args) const {
        logFormatted(spdlog::level::warn, error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(const std::exception_ptr& error, fmt::format_string<Args...> format, Args&&... args) const {
        logFormatted(spdlog::level::err, error, format, std::forward<Args>(args)...);
    }

    void log(spdlog::level::level_enum level, const std::exception_ptr& error, std::string_view message) const;

private:
    template <typename... Args>
    void logFormatted(spdlog::level::level_enum level, const std::exception_ptr& error,
                      fmt::format_string<Args...> format, Args&&... args) const {
        if (logger_->should_log(level)) {
            log(level, error, fmt::format(format, std::forward<Args>(args)...));
        }
    }

    // The named spdlog logger, shared through spdlog's registry by every Logger of that name:
    // writing a record changes the sinks behind it, not this object, so logging is const.
    std::shared_ptr<spdlog::logger> logger_;
};

// The distribution sink shared by every logger: the log set-up adds the destinations, tests add
// a capturing sink.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sharedSink();

// The error carried by the record that is being written on this thread, or nullptr. Sinks read
// it while they handle the record (logging is synchronous, on the caller's thread).
const std::exception_ptr* currentRecordError();

// The thread name the log line shows ("main", "scheduling-1"). Threads that never set one show
// "Thread-" and a number.
void setCurrentThreadName(std::string name);
const std::string& currentThreadName();

// Sets the threshold of one logger ("root" for every logger without its own).
void setLevel(std::string_view loggerName, spdlog::level::level_enum level);

}  // namespace halyard::logging
