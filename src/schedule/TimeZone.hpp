// A time zone of the tz database or one given by a POSIX TZ rule, and the host's zone as the C
// library finds it.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace Posix {
class time_zone;
}  // namespace Posix

namespace halyard::schedule {

// Either a zone of the tz database or a POSIX TZ rule such as "JST-9" or
// "EST5EDT,M3.2.0,M11.1.0". The operations mirror date::time_zone's, so code that turns
// instants into local times and back reads both kinds alike.
class TimeZone {
public:
    // A zone of the tz database. Implicit, so that a located zone serves wherever a zone is
    // asked for. Throws common::InvalidArgumentError for null.
    TimeZone(const date::time_zone* zone);  // NOLINT(google-explicit-constructor)
    // The zone of a POSIX TZ rule. A rule with a summer-time name but no dates takes the C
    // library's default dates (second Sunday of March to first Sunday of November, at 02:00).
    // Throws common::InvalidArgumentError when `rule` is not a POSIX TZ rule.
    static TimeZone fromPosixRule(const std::string& rule);
    static TimeZone utc();

    template <class Duration>
    date::sys_info get_info(date::sys_time<Duration> time) const {
        return infoAt(date::floor<std::chrono::seconds>(time));
    }
    template <class Duration>
    date::local_info get_info(date::local_time<Duration> time) const {
        return infoAt(date::floor<std::chrono::seconds>(time));
    }
    template <class Duration>
    date::local_time<std::common_type_t<Duration, std::chrono::seconds>> to_local(date::sys_time<Duration> time) const {
        return date::local_time<std::common_type_t<Duration, std::chrono::seconds>>{time.time_since_epoch() +
                                                                                    get_info(time).offset};
    }
    // The database name ("Asia/Tokyo") or the rule ("JST-9").
    std::string name() const;

private:
    explicit TimeZone(std::shared_ptr<const Posix::time_zone> rule);

    date::sys_info infoAt(date::sys_seconds time) const;
    date::local_info infoAt(date::local_seconds time) const;

    // The rule is shared: copies of a zone are cheap, as they are of a database zone.
    std::variant<const date::time_zone*, std::shared_ptr<const Posix::time_zone>> zone_;
};

// Where the C library looks for the host's zone. Tests replace the paths.
struct HostZoneSources {
    std::optional<std::string> tz;                           // the value of TZ; nothing when unset
    std::filesystem::path tzdir = "/usr/share/zoneinfo";     // where a relative TZ file name is found
    std::filesystem::path localtime = "/etc/localtime";      // the zone when TZ is unset
    std::filesystem::path database = "/usr/share/zoneinfo";  // the tz database's own files

    // TZ and TZDIR of this process.
    static HostZoneSources fromEnvironment();
};

// The zone the C library uses for local time, by its rules: TZ unset means the file
// `localtime`, an empty TZ (or ":" alone) means UTC; one leading ":" is dropped; the rest
// names a zone file (absolute, or relative to `tzdir`) or, when no such file exists, is read as
// a POSIX TZ rule. A zone file is matched to the database zone of the same name or the same
// content; a file that matches none (a copy from another release, say) gives the POSIX rule in
// its last line, which is right for present-day times. Anything unusable gives UTC.
TimeZone findHostTimeZone(const HostZoneSources& sources);

// The host's zone, found once, at the first call (early in start-up); the clock, the schedule
// and the log output all use this one.
const TimeZone& hostTimeZone();

}  // namespace halyard::schedule
