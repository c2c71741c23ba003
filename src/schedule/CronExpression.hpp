// A six-field cron expression (second minute hour day-of-month month day-of-week) and the search
// for the next instant it matches in a time zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/TimeZone.hpp"

namespace halyard::schedule {

class CronExpression {
public:
    using Instant = std::chrono::system_clock::time_point;

    // Parses the six blank-separated fields, or a macro (@yearly, @annually, @monthly, @weekly,
    // @daily, @midnight, @hourly) standing for a whole expression. A field is "*", a value, a
    // range a-b, or a comma-separated list of these, each optionally followed by "/" and a step
    // ("a/n" runs from a to the field's maximum); "?" stands for "*" in the two day fields.
    // Months take JAN-DEC and days of the week MON-SUN (letter case ignored); 0 and 7 are both
    // Sunday, and "*" in the day-of-week field spans 0-7 as written. Throws
    // common::InvalidArgumentError naming what is wrong.
    static CronExpression parse(std::string_view text);

    // The first whole-second instant strictly after `after` whose local time in `zone` matches,
    // or nothing when none does (the expression names a day that never comes, such as 30 FEB).
    // When both day fields are restricted a day must match both, not either.
    //
    // Clock changes: local times that a clock set forward skips do not exist; when the
    // expression matches one of them it fires once, at the instant the clock jumps (a daily
    // "0 30 2 * * *" runs at 03:00 on the day summer time starts), as classic cron daemons do.
    // Local times that a clock set back repeats fire again in the repeat only when the
    // expression fires in every hour (its hour field is "*"), so that frequent schedules keep
    // their pace; an expression that names its hours fires once, at the earlier instant.
    std::optional<Instant> next(Instant after, const TimeZone& zone) const;

    // The text as it was parsed.
    const std::string& toString() const { return text_; }

    // Two expressions are equal when they match the same local times, however they are written.
    bool operator==(const CronExpression& other) const;

private:
    CronExpression() = default;

    bool firesEveryHour() const;
    std::optional<date::local_seconds> firstMatch(date::local_seconds from, date::local_seconds until) const;
    std::optional<std::chrono::seconds> firstTimeOfDay(std::chrono::seconds from) const;

    // One bit per allowed value: seconds and minutes 0-59, hours 0-23, days of the month 1-31,
    // months 1-12, days of the week 0-6 (0 being Sunday).
    std::uint64_t seconds_ = 0;
    std::uint64_t minutes_ = 0;
    std::uint64_t hours_ = 0;
    std::uint64_t daysOfMonth_ = 0;
    std::uint64_t months_ = 0;
    std::uint64_t daysOfWeek_ = 0;
    std::string text_;
};

}  // namespace halyard::schedule
