/*
 * Decides where records end up by swapping the contents of one inner sink that stays attached to
 * the shared sink, and turns level settings into logger thresholds. Installing, configuring and
 * closing work on one process-wide object, whose mutex lets one such change run at a time. New
 * destinations are built first and swapped in last, so records keep reaching the old ones
 * meanwhile. Level settings bypass that object and go to setLevel.
 */
#include "logging/LogOutput.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "common/Directories.hpp"
#include "common/Errors.hpp"
#include "logging/ConsoleSink.hpp"
#include "logging/Logger.hpp"
#include "logging/RollingFileSink.hpp"
#include "schedule/Clock.hpp"

namespace halyard::logging {

namespace {

constexpr std::string_view kLevelPrefix = "logging.level.";
// Readable by those who read logs, writable by Halyard alone, whatever the umask.
constexpr mode_t kLogDirectoryMode = 0755;

// The destinations of this set-up, kept in one distribution sink of their own inside the shared
// one: swapping them is then a single step under its lock, and the sinks that tests add to the
// shared sink stay where they are.
struct Output {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::mutex mutex;  // orders set-ups against each other
    // While true, installDefaultLogOutput leaves the destinations alone; closeLogOutput makes it
    // false again.
    bool configured = false;

    Output() { sharedSink()->add_sink(sink); }
};

// Built on first use. The constructor calls sharedSink(), so the shared sink is complete before
// this object and is destroyed after it.
Output& output() {
    static Output instance;
    return instance;
}

// Upper-cases the value and compares it whole: "warn" gives warn, while "warning" or "WARN" with a
// trailing space gives nullopt.
std::optional<spdlog::level::level_enum> parseLevel(std::string_view value) {
    std::string upper(value);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
        {"TRACE", spdlog::level::trace}, {"DEBUG", spdlog::level::debug}, {"INFO", spdlog::level::info},
        {"WARN", spdlog::level::warn},   {"ERROR", spdlog::level::err},   {"OFF", spdlog::level::off},
    };
    for (const auto& [name, level] : kLevels) {
        if (upper == name) {
            return level;
        }
    }
    return std::nullopt;
}

// The second sink takes records of exactly WARN, so an ERROR appears in the main file only. If
// opening the second throws, the first is released with it.
std::vector<std::shared_ptr<spdlog::sinks::sink>> fileDestinations(const LogOutputOptions& options,
                                                                   const LogLineFormatter& formatter) {
    const std::string base = options.logPath + "/" + options.appName;
    const std::string mainPath = base + ".log";
    const std::string warningPath = base + ".warn";
    // Taken from the full file path rather than logPath, so an appName such as "site/edge" gets
    // its subdirectory too.
    if (const auto directory = std::filesystem::path(mainPath).parent_path(); !directory.empty()) {
        common::createDirectories(directory, kLogDirectoryMode, "Cannot create log directory");
    }
    auto main = std::make_shared<RollingFileSink>(mainPath, kMainFileArchives, formatter);
    auto warning = std::make_shared<RollingFileSink>(warningPath, kWarningFileArchives, formatter, spdlog::level::warn);
    return {main, warning};
}

}  // namespace

void installDefaultLogOutput() {
    auto& out = output();
    std::lock_guard lock(out.mutex);
    if (out.configured) {
        return;
    }
    // Replaces rather than adds, so repeated calls before the set-up leave one console sink, not
    // several.
    out.sink->set_sinks(
        {std::make_shared<ConsoleSink>(STDERR_FILENO, LogLineFormatter(schedule::hostTimeZone(), runsWithTerminal()))});
}

void configureLogOutput(const LogOutputOptions& options) {
    configureLogOutput(options, LogLineFormatter(schedule::hostTimeZone(), runsWithTerminal()));
}

void configureLogOutput(const LogOutputOptions& options, const LogLineFormatter& formatter) {
    auto& out = output();
    std::lock_guard lock(out.mutex);
    // Everything is opened before anything is swapped, so a failure keeps the old destinations.
    auto destinations =
        options.local
            ? std::vector<std::shared_ptr<spdlog::sinks::sink>>{std::make_shared<ConsoleSink>(STDOUT_FILENO, formatter)}
            : fileDestinations(options, formatter);
    out.sink->set_sinks(std::move(destinations));
    // Reached only once the destinations are open and swapped in: after a throw the flag keeps its
    // old value, so a first set-up that fails does not block the default output.
    out.configured = true;
}

void closeLogOutput() {
    auto& out = output();
    std::lock_guard lock(out.mutex);
    out.sink->set_sinks({});
    out.configured = false;
}

void applyLogLevels(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::pair<std::string, spdlog::level::level_enum>> levels;
    for (const auto& [key, value] : entries) {
        if (!key.starts_with(kLevelPrefix)) {
            continue;
        }
        // "logging.level.halyard.bird" leaves "halyard.bird"; the bare prefix leaves an empty
        // name, refused below.
        const std::string name = key.substr(kLevelPrefix.size());
        if (name.empty()) {
            throw common::InvalidArgumentError("Invalid log level setting " + key + "=" + value +
                                               ": the key names no logger");
        }
        const auto level = parseLevel(value);
        if (!level) {
            throw common::InvalidArgumentError("Invalid log level setting " + key + "=" + value +
                                               ": expected one of TRACE, DEBUG, INFO, WARN, ERROR, OFF");
        }
        levels.emplace_back(name, *level);
    }
    // Applied in list order, so of two entries for the same logger the later one stays.
    for (const auto& [name, level] : levels) {
        setLevel(name, level);
    }
}

}  // namespace halyard::logging
