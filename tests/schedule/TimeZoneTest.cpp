/*
 * Checks how the host's time zone is found from a TZ value, a localtime file and a zone database,
 * by comparing UTC offsets at fixed instants. The fixture lays out copies, links and a bogus file
 * in a temporary directory, and each test points a HostZoneSources at them. TZ forms are also
 * checked against the C library, and a POSIX rule is checked against its database zone through a
 * year of cron firings. The system's zoneinfo database must be installed.
 */
#include "schedule/TimeZone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Errors.hpp"
#include "schedule/CronExpression.hpp"
#include "support/TempDir.hpp"

namespace halyard::schedule {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

const fs::path kDatabase = "/usr/share/zoneinfo";

date::sys_seconds at(int y, unsigned m, unsigned d) {
    return date::sys_days{date::year{y} / m / d} + 12h;
}

// Mid-winter and mid-summer, and a day between the two US rule sets: in 2006 summer time
// began on 2 April, under today's rule it would have begun on 12 March.
const date::sys_seconds kWinter = at(2024, 1, 15);
const date::sys_seconds kSummer = at(2024, 7, 15);
const date::sys_seconds kMarch2006 = at(2006, 3, 20);

// Offsets come in seconds and the cast truncates, which loses nothing here because the expected
// offsets are whole minutes.
std::chrono::minutes offsetAt(const TimeZone& zone, date::sys_seconds time) {
    return std::chrono::duration_cast<std::chrono::minutes>(zone.get_info(time).offset);
}

// The offset the C library itself gives for `tz` at `time`.
std::chrono::minutes libcOffset(const std::optional<std::string>& tz, date::sys_seconds time) {
    // The text is copied into `previous` because the pointer from getenv may no longer be valid
    // once setenv changes the variable.
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    tz ? ::setenv("TZ", tz->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    // sys_seconds counts seconds from the Unix epoch, so its count serves directly as a time_t.
    const std::time_t t = time.time_since_epoch().count();
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // Unset and empty are restored differently: an empty TZ means UTC, an unset one the system's
    // default zone. The tzset that follows makes the C library take up the restored value.
    previous ? ::setenv("TZ", previous->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    // tm_gmtoff is in seconds east of UTC: New York in winter gives -18000, so -300 minutes.
    return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(tm.tm_gmtoff));
}

class TimeZoneTest : public ::testing::Test {
protected:
    TimeZoneTest() {
        // A copy is a regular file whose path no longer tells the zone's name, while the link
        // below still leads to a named database file.
        fs::copy_file(kDatabase / "America/New_York", dir_ / "new-york-copy");
        fs::create_symlink(kDatabase / "Asia/Tokyo", dir_ / "tokyo-link");
        fs::create_directories(dir_ / "tzdir");
        fs::copy_file(kDatabase / "Asia/Kolkata", dir_ / "tzdir/Mine");
        // A valid POSIX rule as plain text, but not in the binary zone file format. The localtime
        // test expects UTC for it, not the +9 h that the rule would give.
        dir_.write("not-a-zone-file", "JST-9\n");
        fs::create_directories(dir_ / "empty-database");
    }
    TempDir dir_;
};

TEST_F(TimeZoneTest, FindsTheZoneTheCLibraryUsesForEveryFormOfTz) {
    struct Case {
        std::optional<std::string> tz;
        std::chrono::minutes winter;
        std::chrono::minutes summer;
    };
    const std::string copy = (dir_ / "new-york-copy").string();
    // POSIX rules count hours west of UTC, so their sign is reversed: JST-9 is +9 h and <-03>3 is
    // -3 h. New Zealand has summer time in January, hence 13 h in the winter column. Names that
    // cannot be resolved give UTC.
    const std::vector<Case> cases = {
        {"Asia/Tokyo", 9h, 9h},
        {":Asia/Tokyo", 9h, 9h},
        {"/usr/share/zoneinfo/Asia/Tokyo", 9h, 9h},
        {":/usr/share/zoneinfo/Asia/Tokyo", 9h, 9h},
        {(dir_ / "tokyo-link").string(), 9h, 9h},
        {copy, -5h, -4h},
        {":" + copy, -5h, -4h},
        {"Europe/Berlin", 1h, 2h},
        {"UTC", 0h, 0h},
        {"JST-9", 9h, 9h},
        {"EST5EDT,M3.2.0,M11.1.0", -5h, -4h},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1h, 2h},
        {"<+0330>-3:30", 3h + 30min, 3h + 30min},
        {"<-03>3", -3h, -3h},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 13h, 12h},
        // Summer time named without dates takes the library's default dates.
        {"XST5XDT", -5h, -4h},
        {"", 0h, 0h},
        {":", 0h, 0h},
        {"Nowhere/Atlantis", 0h, 0h},
        {"/nonexistent/zone", 0h, 0h},
    };
    // Each case sets tz, since the failure messages dereference it; lookup without TZ has its own
    // test below.
    for (const Case& c : cases) {
        HostZoneSources sources;
        sources.tz = c.tz;
        const TimeZone zone = findHostTimeZone(sources);
        EXPECT_EQ(offsetAt(zone, kWinter), c.winter) << "TZ=" << *c.tz;
        EXPECT_EQ(offsetAt(zone, kSummer), c.summer) << "TZ=" << *c.tz;
        EXPECT_EQ(offsetAt(zone, kWinter), libcOffset(c.tz, kWinter)) << "TZ=" << *c.tz;
        EXPECT_EQ(offsetAt(zone, kSummer), libcOffset(c.tz, kSummer)) << "TZ=" << *c.tz;
    }
}

TEST_F(TimeZoneTest, WithoutTzReadsTheLocaltimeFileAsALinkOrAPlainCopy) {
    struct Case {
        const char* what;
        fs::path localtime;
        fs::path database;
        std::chrono::minutes winter;
        std::chrono::minutes summer;
        std::chrono::minutes march2006;
    };
    // The March 2006 column tells the zone's history from today's rule: -5 h where the database
    // zone was found, -4 h where only the rule was.
    const Case cases[] = {
        {"a link into the database", dir_ / "tokyo-link", kDatabase, 9h, 9h, 9h},
        // A copy matched to its database zone keeps the zone's history.
        {"a plain copy", dir_ / "new-york-copy", kDatabase, -5h, -4h, -5h},
        // A copy that matches no database file: the rule in its last line, right for today.
        {"a copy unknown to the database", dir_ / "new-york-copy", dir_ / "empty-database", -5h, -4h, -4h},
        {"missing", dir_ / "none", kDatabase, 0h, 0h, 0h},
        {"not a zone file", dir_ / "not-a-zone-file", kDatabase, 0h, 0h, 0h},
    };
    // tz is left alone here, so the result depends on the localtime file and the database.
    for (const Case& c : cases) {
        HostZoneSources sources;
        sources.localtime = c.localtime;
        sources.database = c.database;
        const TimeZone zone = findHostTimeZone(sources);
        EXPECT_EQ(offsetAt(zone, kWinter), c.winter) << c.what;
        EXPECT_EQ(offsetAt(zone, kSummer), c.summer) << c.what;
        EXPECT_EQ(offsetAt(zone, kMarch2006), c.march2006) << c.what;
    }
    HostZoneSources unknownCopy;
    unknownCopy.localtime = dir_ / "new-york-copy";
    unknownCopy.database = dir_ / "empty-database";
    // The name is the rule itself, which shows that no database zone was matched.
    EXPECT_EQ(findHostTimeZone(unknownCopy).name(), "EST5EDT,M3.2.0,M11.1.0");
}

TEST_F(TimeZoneTest, ARelativeTzNameIsLookedUpInTzdir) {
    HostZoneSources sources;
    sources.tz = "Mine";
    sources.tzdir = dir_ / "tzdir";
    // Mine is a copy of Asia/Kolkata, so 5 h 30 min can't be mistaken for the UTC fallback.
    EXPECT_EQ(offsetAt(findHostTimeZone(sources), kWinter), 5h + 30min);
}

TEST_F(TimeZoneTest, APosixRuleGivesTheCronFiringsOfTheDatabaseZone) {
    // Across a whole year with both clock changes, including the skipped and repeated hours.
    const TimeZone rule = TimeZone::fromPosixRule("EST5EDT,M3.2.0,M11.1.0");
    const TimeZone database = date::locate_zone("America/New_York");
    // In 2024 New York skips 02:00 to 03:00 on 10 March and repeats 01:00 to 02:00 on 3 November.
    // The first expression falls into the skipped hour, and the other two touch both changes.
    for (const char* text : {"0 30 2 * * *", "0 */20 * * * *", "0 0 1,2,3 * * *"}) {
        const CronExpression expression = CronExpression::parse(text);
        std::optional<CronExpression::Instant> fromRule = at(2024, 1, 1);
        std::optional<CronExpression::Instant> fromDatabase = fromRule;
        // Each search starts from the firing before, so the two series advance in step. The
        // assertions make sure that both hold a value before the next round dereferences them.
        for (int i = 0; fromRule && *fromRule < at(2025, 1, 1); ++i) {
            fromRule = expression.next(*fromRule, rule);
            fromDatabase = expression.next(*fromDatabase, database);
            ASSERT_EQ(fromRule, fromDatabase) << text << " firing " << i;
            ASSERT_TRUE(fromRule.has_value());
        }
    }
    // A zone name is no POSIX rule and is refused rather than looked up.
    EXPECT_THROW(TimeZone::fromPosixRule("Asia/Tokyo"), common::InvalidArgumentError);
}

}  // namespace
}  // namespace halyard::schedule
