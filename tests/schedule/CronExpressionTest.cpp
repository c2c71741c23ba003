/*
 * Checks how cron text with a leading seconds field is parsed and when it fires, driven by three
 * tables of cases. Accepted texts are compared with a plainer spelling of the same schedule,
 * refused ones with the exact error message, and the firing table walks from one firing to the
 * next in a named time zone. Instants in the firing table are written with their UTC offset,
 * turned into UTC by one helper and printed by another, so a row can tell apart two passes through
 * the same local hour. One separate test bounds the time taken to answer that a schedule has no
 * firing.
 */
#include "schedule/CronExpression.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Errors.hpp"

namespace halyard::schedule {
namespace {

using Instant = CronExpression::Instant;

// "2024-06-01 12:00:00 +0200" (optionally with milliseconds after the seconds) as an instant.
Instant at(const std::string& text) {
    int year, month, day, hour, minute, second, offset;
    // Stays 0 when the text has no fraction, because the first pattern then stops at the missing
    // dot, before this variable is written.
    int millis = 0;
    // Read apart from the offset so that the hhmm digits are split as a positive number.
    char sign;
    // The longer pattern goes first. For "12:00:00 +0200" it stops after six conversions, and the
    // second pattern then reads the whole text again. The digits after the dot are taken as a
    // plain count of milliseconds, so a fraction needs three digits: ".500" is half a second,
    // while ".5" would be 5 ms. %d reads decimal even with leading zeros, so "08" is 8 and "0200"
    // is 200.
    bool parsed = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d %c%d", &year, &month, &day, &hour, &minute, &second,
                              &millis, &sign, &offset) == 9 ||
                  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d %c%d", &year, &month, &day, &hour, &minute, &second,
                              &sign, &offset) == 8;
    if (!parsed) {
        throw std::invalid_argument("bad test instant " + text);
    }
    // Starting with date::year makes the slashes build a calendar date instead of dividing
    // integers. The sum is the wall-clock reading treated as if it were UTC; the offset is taken
    // out below.
    auto local = date::sys_days(date::year(year) / month / day) + std::chrono::hours(hour) +
                 std::chrono::minutes(minute) + std::chrono::seconds(second) + std::chrono::milliseconds(millis);
    // The offset is hhmm in one integer: 200 gives 2 hours and 0 minutes, 530 would give 5 hours
    // and 30 minutes.
    auto utcOffset = std::chrono::hours(offset / 100) + std::chrono::minutes(offset % 100);
    // A zone ahead of UTC reads later than UTC, so a plus offset is subtracted: 12:00 +0200
    // becomes 10:00 UTC. The implicit conversion to Instant compiles only if Instant can hold
    // milliseconds without loss.
    return sign == '-' ? local + utcOffset : local - utcOffset;
}

// Renders an instant for comparison and failure messages. Three decimals are printed after the
// seconds, as in "12:00:30.000", so a firing that is off by a millisecond shows up as different
// text; anything finer is cut off by the cast.
std::string utc(Instant instant) {
    return date::format("%F %T UTC", std::chrono::time_point_cast<std::chrono::milliseconds>(instant));
}

// ---- parsing ---------------------------------------------------------------------------------

struct EquivalentCase {
    // Becomes the last part of the generated test name, so it must be unique within its table and
    // use only letters and digits (GoogleTest also forbids blanks and punctuation).
    const char* name;
    const char* text;
    // A longhand spelling that goes through the same parser, so a row proves that two spellings
    // agree, not that either fires at the right time. The firing table covers that.
    const char* sameAs;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay beside
// the struct. Without it a failing row would be shown as raw bytes.
void PrintTo(const EquivalentCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class CronExpressionAcceptedTest : public ::testing::TestWithParam<EquivalentCase> {};

TEST_P(CronExpressionAcceptedTest, ParsesToTheSameScheduleAsItsPlainForm) {
    const auto& c = GetParam();
    auto expression = CronExpression::parse(c.text);
    // The two texts differ in every row, so equality has to compare the parsed schedule and ignore
    // the source text.
    EXPECT_EQ(expression, CronExpression::parse(c.sameAs)) << c.text;
    // The source text must come back untouched, including case, repeated blanks and tabs: "
    // @Midnight " keeps both its outer blanks.
    EXPECT_EQ(expression.toString(), c.text);
}

// A step after a single value runs to the end of the field, so "50/5" gives seconds 50 and 55,
// whereas "10-40/20" gives 10 and 30 because 50 lies past the range end. Sunday is both 0 and 7,
// which lets "FRI-SUN" run forwards as 5, 6, 7 and equal "0,5,6".
INSTANTIATE_TEST_SUITE_P(
    Table, CronExpressionAcceptedTest,
    ::testing::Values(EquivalentCase{"StepFromStar", "*/30 * * * * *", "0,30 * * * * *"},
                      EquivalentCase{"ExtraWhiteSpace", "  0  0\t0 * * *  ", "0 0 0 * * *"},
                      EquivalentCase{"StepsRangesAndLists", "*/15 10-40/20 1,2,3 * * *", "0,15,30,45 10,30 1-3 * * *"},
                      EquivalentCase{"StepFromAStartSecond", "50/5 0 0 * * *", "50,55 0 0 * * *"},
                      EquivalentCase{"StepFromAStartHour", "0 0 20/2 * * *", "0 0 20,22 * * *"},
                      EquivalentCase{"QuestionMarkDayOfMonth", "0 0 12 ? * MON", "0 0 12 * * 1"},
                      EquivalentCase{"QuestionMarkDayOfWeek", "0 0 12 1 * ?", "0 0 12 1 * *"},
                      EquivalentCase{"SevenIsSunday", "0 0 0 * * 7", "0 0 0 * * 0"},
                      EquivalentCase{"LowerCaseDayName", "0 0 0 * * sun", "0 0 0 * * 0"},
                      EquivalentCase{"DayNameRange", "0 0 0 * * Mon-Sun", "0 0 0 * * *"},
                      EquivalentCase{"DayNameRangeToSunday", "0 0 0 * * FRI-SUN", "0 0 0 * * 0,5,6"},
                      EquivalentCase{"DayRangeZeroToSeven", "0 0 0 * * 0-7", "0 0 0 * * *"},
                      EquivalentCase{"DayOfWeekStep", "0 0 0 * * */2", "0 0 0 * * 0,2,4,6"},
                      EquivalentCase{"MonthNameRangeAndList", "0 0 0 * jan-MAR,dec *", "0 0 0 * 1,2,3,12 *"},
                      EquivalentCase{"LeadingZeros", "0 0 0 05 07 *", "0 0 0 5 7 *"},
                      EquivalentCase{"Yearly", "@yearly", "0 0 0 1 1 *"},
                      EquivalentCase{"Annually", "@annually", "0 0 0 1 1 *"},
                      EquivalentCase{"Monthly", "@monthly", "0 0 0 1 * *"},
                      EquivalentCase{"Weekly", "@weekly", "0 0 0 * * SUN"},
                      EquivalentCase{"Daily", "@daily", "0 0 0 * * *"},
                      EquivalentCase{"MidnightMixedCaseAndBlanks", " @Midnight ", "0 0 0 * * *"},
                      EquivalentCase{"Hourly", "@hourly", "0 0 * * * *"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* text;
    // Only the part after the quoted expression; the common prefix is added by the test, so
    // changing that prefix affects one line there and no rows.
    const char* detail;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class CronExpressionRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Only InvalidArgumentError is caught. An exception of another type leaves the test body and is
// reported by GoogleTest as a failure, so the error type is checked along with the wording.
TEST_P(CronExpressionRefusedTest, ThrowsInvalidArgumentNamingTheProblem) {
    const auto& c = GetParam();
    try {
        CronExpression::parse(c.text);
        // Reached only if parsing returned normally; FAIL also leaves the test function at once.
        FAIL() << "accepted " << c.text;
    } catch (const common::InvalidArgumentError& error) {
        // The message must quote the input as it was given, not trimmed: three blanks appear as
        // three blanks between the quotes. Wrapping in std::string compares contents rather than
        // pointers.
        EXPECT_EQ(std::string(error.what()), std::string("Invalid cron expression \"") + c.text + "\": " + c.detail);
    }
}

// The wording shows how the text is taken apart. "1-2-3" is split at its first dash, so the
// complaint is about "2-3" as the range end, and "-1" is an empty start rather than a negative
// number. In the day-of-week field 7 is still valid, so 8 is the first number refused. "@every 5m"
// is reported whole as a macro, not as two fields.
INSTANTIATE_TEST_SUITE_P(
    Table, CronExpressionRefusedTest,
    ::testing::Values(
        RefusedCase{"Empty", "", "the expression is empty"},
        RefusedCase{"OnlyBlanks", "   ", "the expression is empty"},
        RefusedCase{"FiveFields", "*/30 * * * *",
                    "expected 6 fields (second minute hour day-of-month month day-of-week) but found 5"},
        RefusedCase{"SevenFields", "0 0 0 * * * 2024",
                    "expected 6 fields (second minute hour day-of-month month day-of-week) but found 7"},
        RefusedCase{"SecondOutOfRange", "60 * * * * *", "value 60 in the second field is out of range 0-59"},
        RefusedCase{"MinuteOutOfRange", "* 60 * * * *", "value 60 in the minute field is out of range 0-59"},
        RefusedCase{"HourOutOfRange", "* * 24 * * *", "value 24 in the hour field is out of range 0-23"},
        RefusedCase{"DayOfMonthZero", "* * * 0 * *", "value 0 in the day-of-month field is out of range 1-31"},
        RefusedCase{"DayOfMonth32", "* * * 32 * *", "value 32 in the day-of-month field is out of range 1-31"},
        RefusedCase{"MonthZero", "* * * * 0 *", "value 0 in the month field is out of range 1-12"},
        RefusedCase{"Month13", "* * * * 13 *", "value 13 in the month field is out of range 1-12"},
        RefusedCase{"DayOfWeek8", "* * * * * 8", "value 8 in the day-of-week field is out of range 0-7"},
        RefusedCase{"QuestionMarkInSecondField", "? * * * * *",
                    "\"?\" is only allowed in the day-of-month and day-of-week fields"},
        RefusedCase{"QuestionMarkWithStep", "0 0 0 ?/2 * *", "\"?\" takes no step in the day-of-month field"},
        RefusedCase{"ZeroStep", "*/0 * * * * *",
                    "invalid step \"0\" in the second field (a positive number is expected)"},
        RefusedCase{"NonNumericStep", "0/x * * * * *",
                    "invalid step \"x\" in the second field (a positive number is expected)"},
        RefusedCase{"BackwardHourRange", "0 0 5-1 * * *", "range \"5-1\" in the hour field runs backwards"},
        RefusedCase{"BackwardMonthRange", "0 0 0 * DEC-JAN *", "range \"DEC-JAN\" in the month field runs backwards"},
        RefusedCase{"EmptyListElement", "1,,2 * * * * *", "empty list element in the second field"},
        RefusedCase{"LetterValue", "a * * * * *", "invalid value \"a\" in the second field"},
        RefusedCase{"DoubleRange", "1-2-3 * * * * *", "invalid value \"2-3\" in the second field"},
        RefusedCase{"MissingRangeStart", "-1 * * * * *", "missing value in the second field"},
        RefusedCase{"MissingRangeEnd", "0 0 0 * * MON-", "missing value in the day-of-week field"},
        RefusedCase{"UnknownMonthName", "0 0 0 * FOO *", "invalid value \"FOO\" in the month field"},
        RefusedCase{"MonthNameInDayOfWeek", "0 0 0 * * JAN", "invalid value \"JAN\" in the day-of-week field"},
        RefusedCase{"DayNameInDayOfMonth", "0 0 0 MON * *", "invalid value \"MON\" in the day-of-month field"},
        RefusedCase{"LastDayMarker", "0 0 0 L * *", "invalid value \"L\" in the day-of-month field"},
        RefusedCase{"RebootMacro", "@reboot", "unknown macro \"@reboot\""},
        RefusedCase{"EveryMacro", "@every 5m", "unknown macro \"@every 5m\""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- next firings ----------------------------------------------------------------------------

struct NextCase {
    const char* name;
    const char* expression;
    // A time zone database name; locate_zone throws if the database doesn't know it.
    const char* zone;
    // Exclusive starting point: a firing at exactly this instant must not be returned.
    const char* after;
    // The list must have no gaps, since each entry is compared with the very next result. It may
    // stop anywhere, as nothing is checked after the last entry.
    std::vector<const char*> firings;  // successive firings; empty: never
};

void PrintTo(const NextCase& c, std::ostream* os) {
    *os << '"' << c.expression << "\" after " << c.after;
}

class CronExpressionNextTest : public ::testing::TestWithParam<NextCase> {};

// Each result is fed back as the next starting point, so the test also proves that next moves
// strictly forward: returning its own argument would fail on the second entry.
TEST_P(CronExpressionNextTest, FindsTheSuccessiveFirings) {
    const auto& c = GetParam();
    auto expression = CronExpression::parse(c.expression);
    // The pointer refers to an entry owned by the time zone database, so it is not freed here.
    const auto* zone = date::locate_zone(c.zone);
    auto after = at(c.after);
    if (c.firings.empty()) {
        auto next = expression.next(after, zone);
        // The streamed text is evaluated only when the check fails, which is when next holds a
        // value, so the dereference never touches an empty optional.
        EXPECT_FALSE(next.has_value()) << utc(*next);
        return;
    }
    for (const char* expected : c.firings) {
        auto next = expression.next(after, zone);
        // A fatal check, because the lines below dereference the result.
        ASSERT_TRUE(next.has_value()) << "after " << utc(after);
        // Both sides go through the same formatter, so an expected time written with +0200 matches
        // the equivalent UTC instant and a mismatch is readable.
        EXPECT_EQ(utc(*next), utc(at(expected))) << "after " << utc(after);
        // Continues from the actual result, not the expected one, so after one wrong firing the
        // later entries may fail as well.
        after = *next;
    }
}

// Has no clock changes, so rows using it exercise the calendar rules alone.
const char* kUtc = "UTC";
// One hour ahead of UTC in winter and two in summer; the offsets in the rows tell which side of a
// change is meant.
const char* kBerlin = "Europe/Berlin";

// Both day fields must match: "13 * FRI" first fires on Friday 13 September 2024. "29 2 MON" needs
// a search reaching twenty years ahead, to 2044. A local time skipped in spring fires at the jump,
// and if 02:00 and 03:00 land on that same instant it is reported once. In autumn a schedule
// naming its hours, such as "2-3", fires in the first 02:00 hour only, then goes on at 03:00
// +0100, while "*" in the hour field fires in both passes.
INSTANTIATE_TEST_SUITE_P(
    Table, CronExpressionNextTest,
    ::testing::Values(
        NextCase{"DefaultFiresAtZeroAndThirty",
                 "*/30 * * * * *",
                 kUtc,
                 "2024-06-01 12:00:10 +0000",
                 {"2024-06-01 12:00:30 +0000", "2024-06-01 12:01:00 +0000", "2024-06-01 12:01:30 +0000"}},
        NextCase{"StrictlyAfterAtWholeSeconds",
                 "*/30 * * * * *",
                 kUtc,
                 "2024-06-01 12:00:29.999 +0000",
                 {"2024-06-01 12:00:30 +0000", "2024-06-01 12:01:00 +0000"}},
        NextCase{"EverySecond",
                 "* * * * * *",
                 kUtc,
                 "2024-06-01 12:00:00.500 +0000",
                 {"2024-06-01 12:00:01 +0000", "2024-06-01 12:00:02 +0000"}},
        NextCase{"WorkingHours",
                 "0 0 9-17 * * MON-FRI",
                 kUtc,
                 "2024-06-07 16:30:00 +0000",
                 {"2024-06-07 17:00:00 +0000", "2024-06-10 09:00:00 +0000", "2024-06-10 10:00:00 +0000"}},
        NextCase{"StepFromValue",
                 "0 5/15 * * * *",
                 kUtc,
                 "2024-06-01 12:00:00 +0000",
                 {"2024-06-01 12:05:00 +0000", "2024-06-01 12:20:00 +0000", "2024-06-01 12:35:00 +0000",
                  "2024-06-01 12:50:00 +0000", "2024-06-01 13:05:00 +0000"}},
        NextCase{"StepInRange",
                 "10-20/5 * * * * *",
                 kUtc,
                 "2024-06-01 12:00:00 +0000",
                 {"2024-06-01 12:00:10 +0000", "2024-06-01 12:00:15 +0000", "2024-06-01 12:00:20 +0000",
                  "2024-06-01 12:01:10 +0000"}},
        NextCase{"StepToFieldMax",
                 "0 0 20/2 * * *",
                 kUtc,
                 "2024-06-01 12:00:00 +0000",
                 {"2024-06-01 20:00:00 +0000", "2024-06-01 22:00:00 +0000", "2024-06-02 20:00:00 +0000"}},
        NextCase{"MonthNames",
                 "0 0 0 1 jan,Jul *",
                 kUtc,
                 "2024-06-01 00:00:00 +0000",
                 {"2024-07-01 00:00:00 +0000", "2025-01-01 00:00:00 +0000", "2025-07-01 00:00:00 +0000"}},
        NextCase{"SundayByName",
                 "0 0 12 * * sun",
                 kUtc,
                 "2024-06-01 12:00:00 +0000",
                 {"2024-06-02 12:00:00 +0000", "2024-06-09 12:00:00 +0000"}},
        NextCase{"SundayAsSeven",
                 "0 0 12 * * 7",
                 kUtc,
                 "2024-06-01 12:00:00 +0000",
                 {"2024-06-02 12:00:00 +0000", "2024-06-09 12:00:00 +0000"}},
        NextCase{"WeekendRangeEndingOnSunday",
                 "0 0 12 * * SAT-SUN",
                 kUtc,
                 "2024-06-01 00:00:00 +0000",
                 {"2024-06-01 12:00:00 +0000", "2024-06-02 12:00:00 +0000", "2024-06-08 12:00:00 +0000"}},
        NextCase{"QuestionMark", "0 0 12 ? * MON", kUtc, "2024-06-01 00:00:00 +0000", {"2024-06-03 12:00:00 +0000"}},
        NextCase{"Yearly",
                 "@yearly",
                 kUtc,
                 "2024-06-01 00:00:00 +0000",
                 {"2025-01-01 00:00:00 +0000", "2026-01-01 00:00:00 +0000"}},
        NextCase{"Monthly",
                 "@monthly",
                 kUtc,
                 "2024-06-01 00:00:00 +0000",
                 {"2024-07-01 00:00:00 +0000", "2024-08-01 00:00:00 +0000"}},
        NextCase{"WeeklyOnSunday",
                 "@weekly",
                 kUtc,
                 "2024-06-01 00:00:00 +0000",
                 {"2024-06-02 00:00:00 +0000", "2024-06-09 00:00:00 +0000"}},
        NextCase{"Daily",
                 "@daily",
                 kUtc,
                 "2024-06-01 00:00:00 +0000",
                 {"2024-06-02 00:00:00 +0000", "2024-06-03 00:00:00 +0000"}},
        NextCase{"Hourly",
                 "@hourly",
                 kUtc,
                 "2024-06-01 23:00:00 +0000",
                 {"2024-06-02 00:00:00 +0000", "2024-06-02 01:00:00 +0000"}},
        NextCase{"ThirtyFirstSkipsShortMonths",
                 "0 0 0 31 * *",
                 kUtc,
                 "2024-04-15 00:00:00 +0000",
                 {"2024-05-31 00:00:00 +0000", "2024-07-31 00:00:00 +0000", "2024-08-31 00:00:00 +0000",
                  "2024-10-31 00:00:00 +0000"}},
        NextCase{"EndOfYear", "59 59 23 31 12 *", kUtc, "2024-12-31 23:59:59 +0000", {"2025-12-31 23:59:59 +0000"}},
        NextCase{"LeapDay",
                 "0 0 0 29 2 *",
                 kUtc,
                 "2024-03-01 00:00:00 +0000",
                 {"2028-02-29 00:00:00 +0000", "2032-02-29 00:00:00 +0000"}},
        NextCase{"LeapDayAcrossACenturyThatIsNoLeapYear",
                 "0 0 0 29 2 *",
                 kUtc,
                 "2097-01-01 00:00:00 +0000",
                 {"2104-02-29 00:00:00 +0000"}},
        NextCase{"BothDayFieldsMustMatch",
                 "0 0 0 13 * FRI",
                 kUtc,
                 "2024-01-01 00:00:00 +0000",
                 {"2024-09-13 00:00:00 +0000", "2024-12-13 00:00:00 +0000"}},
        NextCase{
            "LeapDayOnAMonday", "0 0 0 29 2 MON", kUtc, "2024-01-01 00:00:00 +0000", {"2044-02-29 00:00:00 +0000"}},
        NextCase{"ThirtiethOfFebruaryNever", "0 0 0 30 2 *", kUtc, "2024-01-01 00:00:00 +0000", {}},
        NextCase{"ThirtyFirstOfAprilNever", "0 0 0 31 APR ?", kBerlin, "2024-01-01 00:00:00 +0000", {}},
        NextCase{"LocalTimeOfTheZone",
                 "0 0 9 * * *",
                 kBerlin,
                 "2024-06-01 00:00:00 +0000",
                 {"2024-06-01 09:00:00 +0200", "2024-06-02 09:00:00 +0200"}},
        // Summer time starts on 31 March 2024: 02:00 CET becomes 03:00 CEST.
        NextCase{"SkippedTimeFiresWhenTheClockJumps",
                 "0 30 2 * * *",
                 kBerlin,
                 "2024-03-30 12:00:00 +0000",
                 {"2024-03-31 03:00:00 +0200", "2024-04-01 02:30:00 +0200"}},
        NextCase{"SkippedTimeFromTheLastSecondBeforeTheJump",
                 "0 0 2/3 * * *",
                 kBerlin,
                 "2024-03-31 01:59:59 +0100",
                 {"2024-03-31 03:00:00 +0200", "2024-03-31 05:00:00 +0200"}},
        NextCase{"FrequentScheduleAcrossTheJump",
                 "*/30 * * * * *",
                 kBerlin,
                 "2024-03-31 01:59:00 +0100",
                 {"2024-03-31 01:59:30 +0100", "2024-03-31 03:00:00 +0200", "2024-03-31 03:00:30 +0200"}},
        NextCase{"HourlyFiresOnceAtTheJump",
                 "0 0 * * * *",
                 kBerlin,
                 "2024-03-31 00:30:00 +0100",
                 {"2024-03-31 01:00:00 +0100", "2024-03-31 03:00:00 +0200", "2024-03-31 04:00:00 +0200"}},
        // Summer time ends on 27 October 2024: 03:00 CEST becomes 02:00 CET.
        NextCase{"RepeatedTimeFiresOnceAtTheEarlierInstant",
                 "0 30 2 * * *",
                 kBerlin,
                 "2024-10-26 12:00:00 +0000",
                 {"2024-10-27 02:30:00 +0200", "2024-10-28 02:30:00 +0100"}},
        NextCase{"RepeatedTimeAfterItsFirstPass",
                 "0 30 2 * * *",
                 kBerlin,
                 "2024-10-27 02:15:00 +0100",
                 {"2024-10-28 02:30:00 +0100"}},
        NextCase{"NamedHourFiresOnceInTheRepeat",
                 "0 0,30 2-3 * * *",
                 kBerlin,
                 "2024-10-27 02:00:00 +0200",
                 {"2024-10-27 02:30:00 +0200", "2024-10-27 03:00:00 +0100", "2024-10-27 03:30:00 +0100"}},
        NextCase{"EveryHourScheduleKeepsItsPaceInTheRepeat",
                 "0 */30 * * * *",
                 kBerlin,
                 "2024-10-27 02:00:00 +0200",
                 {"2024-10-27 02:30:00 +0200", "2024-10-27 02:00:00 +0100", "2024-10-27 02:30:00 +0100",
                  "2024-10-27 03:00:00 +0100"}},
        NextCase{"DefaultAcrossTheRepeat",
                 "*/30 * * * * *",
                 kBerlin,
                 "2024-10-27 02:59:00 +0200",
                 {"2024-10-27 02:59:30 +0200", "2024-10-27 02:00:00 +0100", "2024-10-27 02:00:30 +0100"}}),
    [](const ::testing::TestParamInfo<NextCase>& info) { return std::string(info.param.name); });

// February has no 30th, so the search has to give up by itself. The weekday adds a second
// condition that must not make it run on much longer.
TEST(CronExpressionTest, NeverMatchingExpressionIsAnsweredQuickly) {
    auto expression = CronExpression::parse("0 0 0 30 2 MON");
    // Taken after parsing, from a clock that adjustments to the system time don't affect.
    auto start = std::chrono::steady_clock::now();
    // The zone lookup is inside the timed span, so if this is the first use of the time zone
    // database, loading it counts towards the limit.
    EXPECT_FALSE(expression.next(at("2024-01-01 00:00:00 +0000"), date::locate_zone(kBerlin)).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace halyard::schedule
