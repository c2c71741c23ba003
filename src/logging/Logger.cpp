/*
 * Gives each name one spdlog logger, all feeding one shared sink, and keeps thresholds apart from
 * the loggers so that a level set before a logger exists applies once it is created. An attached
 * error reaches the sinks through a thread-local pointer set around the spdlog call.
 */
#include "logging/Logger.hpp"

#include <spdlog/details/registry.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <mutex>

namespace halyard::logging {

namespace {

thread_local const std::exception_ptr* recordError = nullptr;
thread_local std::string threadName;
std::atomic<int> nextThreadNumber{0};

struct Levels {
    std::mutex mutex;
    spdlog::level::level_enum root = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum, std::less<>> perLogger;
};

Levels& levels() {
    static Levels instance;
    return instance;
}

// Matches the whole name: a level set for "halyard.bird" does not reach "halyard.bird.Parser".
spdlog::level::level_enum levelFor(std::string_view name) {
    auto& l = levels();
    std::lock_guard lock(l.mutex);
    if (auto it = l.perLogger.find(name); it != l.perLogger.end()) {
        return it->second;
    }
    return l.root;
}

// Clears the attached error on every path out of a sink call.
struct RecordErrorScope {
    explicit RecordErrorScope(const std::exception_ptr* error) { recordError = error; }
    ~RecordErrorScope() { recordError = nullptr; }
};

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> sharedSink() {
    static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

// The lock makes lookup and registration one step; otherwise two threads could both miss the name,
// and register_logger throws on a duplicate.
Logger::Logger(std::string_view name) {
    static std::mutex creation;
    std::lock_guard lock(creation);
    std::string key(name);
    logger_ = spdlog::get(key);
    if (!logger_) {
        logger_ = std::make_shared<spdlog::logger>(key, sharedSink());
        logger_->set_level(levelFor(key));
        logger_->flush_on(spdlog::level::trace);
        spdlog::register_logger(logger_);
    }
}

void Logger::log(spdlog::level::level_enum level, const std::exception_ptr& error, std::string_view message) const {
    if (!logger_->should_log(level)) {
        return;
    }
    RecordErrorScope scope(error ? &error : nullptr);
    // Passed as an argument, so braces in the message are not read as format fields.
    logger_->log(level, "{}", message);
}

const std::exception_ptr* currentRecordError() {
    return recordError;
}

void setCurrentThreadName(std::string name) {
    threadName = std::move(name);
}

const std::string& currentThreadName() {
    if (threadName.empty()) {
        threadName = "Thread-" + std::to_string(nextThreadNumber.fetch_add(1));
    }
    return threadName;
}

void setLevel(std::string_view loggerName, spdlog::level::level_enum level) {
    {
        auto& l = levels();
        std::lock_guard lock(l.mutex);
        if (loggerName == "root") {
            l.root = level;
        } else {
            l.perLogger[std::string(loggerName)] = level;
        }
    }
    // Runs after the block above has released the mutex, since levelFor locks it again for each
    // logger. Going through levelFor keeps a logger's own level when only root changes.
    spdlog::apply_all(
        [&](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(levelFor(logger->name())); });
}

}  // namespace halyard::logging
