/*
 * Pins down how text from the configuration becomes booleans, 32-bit integers, durations and init
 * system types. The tests run tables of accepted and refused texts through the parsers, where a
 * refusal is an empty optional and not an exception. Tolerance for blanks differs by parser:
 * integers drop them even between digits, booleans and init system names only at the ends, and
 * durations refuse them everywhere.
 */
#include "config/SettingValues.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace halyard::config {

using namespace std::chrono_literals;

TEST(SettingValuesTest, Booleans) {
    for (const char* text : {"true", "TRUE", " True ", "yes", "Yes", "on", "ON", "1", "\ttrue\n"}) {
        EXPECT_EQ(parseBoolean(text), std::optional<bool>(true)) << text;
    }
    for (const char* text : {"false", "False", "no", "NO", "off", "Off", "0", " 0 "}) {
        EXPECT_EQ(parseBoolean(text), std::optional<bool>(false)) << text;
    }
    // Near misses: one letter is no abbreviation, a longer word is no match, and numbers are
    // compared as text, so "01" is refused although "1" is true.
    for (const char* text : {"maybe", "", " ", "t", "y", "2", "-1", "truee", "tr ue", "01"}) {
        EXPECT_EQ(parseBoolean(text), std::nullopt) << text;
    }
}

TEST(SettingValuesTest, Int32Accepted) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Blanks go first, then an optional sign, then an optional 0x, 0X or # for hexadecimal: "#202"
    // is 2 * 256 + 2 = 514. The magnitude 2147483648 fits only with a minus sign, so the range
    // check has to take the sign into account. Leading zeros do not count towards a length limit.
    const Case cases[] = {
        {"514", 514},
        {"+514", 514},
        {"-514", -514},
        {"0", 0},
        {"010", 10},  // a leading zero is not octal
        {" 5 1 4 ", 514},
        {"\t-\t1\n", -1},
        {"0x1F", 31},
        {"0XfF", 255},
        {"#202", 514},
        {"-0x10", -16},
        {"- #10", -16},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"0x7fffffff", std::numeric_limits<std::int32_t>::max()},
        {"-0x80000000", std::numeric_limits<std::int32_t>::min()},
        {"00000000000000000000514", 514},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseInt32(c.text), std::optional<std::int32_t>(c.expected)) << c.text;
    }
}

TEST(SettingValuesTest, Int32Refused) {
    // The sign belongs before the prefix and may occur once, a prefix needs digits after it, and
    // only ASCII digits count. The values just outside the range, in decimal and in hexadecimal,
    // must be refused and not wrapped.
    for (const char* text : {"abc",   "",       "  ",         "+",           "-",          "0x",
                             "#",     "1.5",    "1e3",        "514a",        "0x-5",       "0x+5",
                             "--1",   "+-1",    "2147483648", "-2147483649", "0x80000000", "99999999999999999999999",
                             "0b101", "12_000", "\xd9\xa1"}) {
        EXPECT_EQ(parseInt32(text), std::nullopt) << text;
    }
}

TEST(SettingValuesTest, DurationsAccepted) {
    struct Case {
        const char* text;
        Duration expected;
    };
    // Two forms are accepted, both in either case: a whole number with an optional unit, and the
    // ISO 8601 style starting with P. In the latter a sign in front applies to the whole value and
    // multiplies with the inner ones, so "-PT-5M" is plus five minutes and "PT1H-30M" is 60 - 30 =
    // 30 minutes. "PT-0.5S" needs its sign kept apart from the whole seconds, since -0 is just 0.
    const Case cases[] = {
        {"90", 90ms},  // a bare number is milliseconds, not seconds
        {"1m", 1min},
        {"PT1M", 1min},
        {"0", 0ns},
        {"-5", -5ms},
        {"+5s", 5s},
        {"7ns", 7ns},
        {"7us", 7us},
        {"7ms", 7ms},
        {"7MS", 7ms},
        {"7Ms", 7ms},
        {"30s", 30s},
        {"30S", 30s},
        {"5m", 5min},
        {"2h", 2h},
        {"1d", 24h},
        {"1D", 24h},
        {"PT5M", 5min},
        {"pt5m", 5min},
        {"P1D", 24h},
        {"P1DT2H3M4S", 24h + 2h + 3min + 4s},
        {"PT1.5S", 1500ms},
        {"PT1,5S", 1500ms},
        {"PT0.000000001S", 1ns},
        {"PT1.S", 1s},
        {"-PT5M", -5min},
        {"+PT5M", 5min},
        {"PT-5M", -5min},
        {"PT-1.5S", -1500ms},
        {"PT-0.5S", -500ms},
        {"-PT-5M", 5min},
        {"PT1H-30M", 30min},
        {"PT120M", 2h},
        {"9223372036854775807ns", Duration(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808ns", Duration(std::numeric_limits<std::int64_t>::min())},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDuration(c.text), std::optional<Duration>(c.expected)) << c.text;
    }
}

TEST(SettingValuesTest, DurationsRefused) {
    // In the P form the units run from days to seconds, each at most once, with hours, minutes and
    // seconds after the T. Only seconds take a fraction, of at most nine digits. As for the range,
    // 106752 days are 9223372800 seconds, while 2^63 nanoseconds are about 9223372036, so the
    // multiplication by the unit must be checked as well as the digits.
    for (const char* text : {
             "",
             " ",
             // Blanks belong to neither form, not even around the value.
             " 5s ",
             " 5s",
             "5s ",
             "\t5s",
             "5s\n",
             " 90",
             " PT5M",
             "PT5M ",
             " -PT5M",
             "abc",
             "1.5s",
             "1.5",
             "5sec",
             "5 s",
             "5x",
             "5w",
             "5y",
             "s",
             "-",
             "1m5s",
             "ms5",  // simple form
             "P",
             "PT",
             "P1DT",
             "P1H",
             "PT1D",
             "P1Y",
             "P1M",
             "P1W",
             "PT1.5M",
             "PT1H1H",
             "PT1M1H",
             "PT1S2S",
             "PT1.1234567891S",
             "PT.5S",
             "PTS",
             "P T1M",
             "P1DT1DT1H",
             "T1M",
             "106752d",                // past what a 64-bit nanosecond count holds
             "9223372036854775808ns",  // likewise
             "92233720368547758080",   // ten times 2^63 wraps a 64-bit magnitude around to 0
             "-92233720368547758080ns",
             "PT92233720368547758080S",
             "P106752D",
             "PT9223372036854775807S",
         }) {
        EXPECT_EQ(parseDuration(text), std::nullopt) << text;
    }
}

TEST(SettingValuesTest, InitSystemTypeNames) {
    EXPECT_EQ(parseInitSystemType("systemd"), InitSystemType::SYSTEMD);
    // The hyphen is ignored along with case, so this spelling reaches the same constant as
    // "openrc" would.
    EXPECT_EQ(parseInitSystemType("Open-RC"), InitSystemType::OPENRC);
    EXPECT_EQ(parseInitSystemType("runit"), InitSystemType::RUNIT);
    EXPECT_EQ(parseInitSystemType(" Auto "), InitSystemType::AUTO);
    EXPECT_EQ(parseInitSystemType("upstart"), std::nullopt);
    // A mere prefix of a known name is not enough.
    EXPECT_EQ(parseInitSystemType("system"), std::nullopt);
}

}  // namespace halyard::config
