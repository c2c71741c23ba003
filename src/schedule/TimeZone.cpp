#include "schedule/TimeZone.hpp"

// ptz.h names hh_mm_ss unqualified under using-directives for both date and std::chrono, which
// is ambiguous since C++20; a name of its own namespace is found before either. The header
// defines a function that is not inline, so this is the one file that includes it.
namespace Posix {
template <class Duration>
using hh_mm_ss = date::hh_mm_ss<Duration>;
}  // namespace Posix
#include <date/ptz.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/Errors.hpp"
#include "common/FileReading.hpp"

namespace halyard::schedule {

namespace fs = std::filesystem;

namespace {

// The dates the C library gives a rule that names summer time without saying when it is.
constexpr std::string_view kDefaultSummerTimeDates = ",M3.2.0,M11.1.0";
// Zone files are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxZoneFileSize = common::kMebibyte;

// A file that is missing, unreadable, not a regular file or too large is no zone file.
std::optional<std::string> readZoneFile(const fs::path& path) {
    std::optional<std::string> content;
    try {
        content = common::readFileIfExists(path, kMaxZoneFileSize, "");
    } catch (const common::IoError&) {
        return std::nullopt;
    }
    // The header alone is 44 bytes and begins with the magic "TZif".
    if (!content || content->size() < 44 || !content->starts_with("TZif")) {
        return std::nullopt;
    }
    return content;
}

std::optional<TimeZone> databaseZone(const std::string& name) {
    try {
        return TimeZone(date::locate_zone(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A file below the database directory is the database zone of that name.
std::optional<TimeZone> zoneByLocation(const fs::path& file, const fs::path& database) {
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path base = fs::canonical(database, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path relative = target.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return databaseZone(relative.generic_string());
}

// A copy of a database file (as containers often have for /etc/localtime) is that zone. The
// two variant trees and the database's own link back to /etc/localtime are left out.
std::optional<TimeZone> zoneByContent(const std::string& content, const fs::path& database) {
    std::error_code error;
    fs::recursive_directory_iterator it(database, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(database);
        const std::string name = relative.generic_string();
        if (it.depth() == 0 && (name == "posix" || name == "right" || name == "localtime")) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->file_size(entryError) != content.size() || entryError) {
            continue;
        }
        if (readZoneFile(it->path()) == content) {
            if (auto zone = databaseZone(name)) {
                return zone;
            }
        }
    }
    return std::nullopt;
}

// Files of version 2 and later end with a line holding the POSIX rule for times after the
// last transition they list.
std::optional<TimeZone> zoneByFooter(const std::string& content) {
    if (content[4] < '2' || content.back() != '\n') {
        return std::nullopt;
    }
    const auto start = content.rfind('\n', content.size() - 2);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::string rule = content.substr(start + 1, content.size() - start - 2);
    if (rule.empty()) {
        return std::nullopt;
    }
    try {
        return TimeZone::fromPosixRule(rule);
    } catch (const common::InvalidArgumentError&) {
        return std::nullopt;
    }
}

std::optional<TimeZone> zoneFromFile(const fs::path& file, const HostZoneSources& sources) {
    const auto content = readZoneFile(file);
    if (!content) {
        return std::nullopt;
    }
    if (auto zone = zoneByLocation(file, sources.database)) {
        return zone;
    }
    if (auto zone = zoneByContent(*content, sources.database)) {
        return zone;
    }
    return zoneByFooter(*content);
}

}  // namespace

TimeZone::TimeZone(const date::time_zone* zone) : zone_(zone) {
    if (zone == nullptr) {
        throw common::InvalidArgumentError("A time zone must not be null");
    }
}

TimeZone::TimeZone(std::shared_ptr<const Posix::time_zone> rule) : zone_(std::move(rule)) {}

date::sys_info TimeZone::infoAt(date::sys_seconds time) const {
    return std::visit([&](const auto& zone) { return zone->get_info(time); }, zone_);
}

date::local_info TimeZone::infoAt(date::local_seconds time) const {
    return std::visit([&](const auto& zone) { return zone->get_info(time); }, zone_);
}

TimeZone TimeZone::fromPosixRule(const std::string& rule) {
    // Only a rule with a summer-time name takes the dates; for one without, the text with them
    // appended is no rule at all.
    if (rule.find(',') == std::string::npos) {
        try {
            return TimeZone(std::make_shared<const Posix::time_zone>(rule + std::string(kDefaultSummerTimeDates)));
        } catch (const std::exception&) {
        }
    }
    try {
        return TimeZone(std::make_shared<const Posix::time_zone>(rule));
    } catch (const std::exception&) {
        // The library's message marks the position with terminal colours; the rule says enough.
        throw common::InvalidArgumentError("Not a POSIX time zone rule: \"" + rule + "\"");
    }
}

TimeZone TimeZone::utc() {
    static const date::time_zone* const zone = [] {
        try {
            return date::locate_zone("UTC");
        } catch (const std::exception&) {
            return static_cast<const date::time_zone*>(nullptr);
        }
    }();
    return zone != nullptr ? TimeZone(zone) : fromPosixRule("UTC0");
}

std::string TimeZone::name() const {
    return std::visit([](const auto& zone) { return std::string(zone->name()); }, zone_);
}

HostZoneSources HostZoneSources::fromEnvironment() {
    HostZoneSources sources;
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        sources.tz = tz;
    }
    if (const char* tzdir = std::getenv("TZDIR"); tzdir != nullptr && *tzdir != '\0') {
        sources.tzdir = tzdir;
    }
    return sources;
}

TimeZone findHostTimeZone(const HostZoneSources& sources) {
    if (!sources.tz) {
        return zoneFromFile(sources.localtime, sources).value_or(TimeZone::utc());
    }
    std::string_view value = *sources.tz;
    if (value.starts_with(':')) {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return TimeZone::utc();
    }
    const fs::path file = value.starts_with('/') ? fs::path(value) : sources.tzdir / value;
    if (auto zone = zoneFromFile(file, sources)) {
        return *zone;
    }
    try {
        return TimeZone::fromPosixRule(std::string(value));
    } catch (const common::InvalidArgumentError&) {
        return TimeZone::utc();
    }
}

const TimeZone& hostTimeZone() {
    static const TimeZone zone = findHostTimeZone(HostZoneSources::fromEnvironment());
    return zone;
}

}  // namespace halyard::schedule
