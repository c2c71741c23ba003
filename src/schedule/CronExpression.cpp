/*
 * Turns cron text into six bit masks and searches them for the next matching instant. parse()
 * expands a macro, splits the text into fields and has the parser turn each field into a mask in
 * which bit v stands for the value v. next() cuts time into stretches of constant zone offset,
 * firstMatch() walks the local days of a stretch, and firstTimeOfDay() picks the hour, minute and
 * second. Searched ranges include their start and exclude their end. Searching changes nothing in
 * the expression.
 */
#include "schedule/CronExpression.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::schedule {

namespace {

using std::chrono::seconds;

// Upper case, because value() upper-cases the text before comparing. The order matters too: the
// index plus the field's minimum is the value, so JAN at index 0 gives 1.
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

struct FieldSpec {
    std::string_view name;
    int min;
    int max;
    // The names of the values min, min+1, ... (empty when the field takes numbers only).
    const std::string_view* names;
    std::size_t nameCount;
    bool dayField;
};

constexpr FieldSpec kSecond{"second", 0, 59, nullptr, 0, false};
constexpr FieldSpec kMinute{"minute", 0, 59, nullptr, 0, false};
constexpr FieldSpec kHour{"hour", 0, 23, nullptr, 0, false};
constexpr FieldSpec kDayOfMonth{"day-of-month", 1, 31, nullptr, 0, true};
constexpr FieldSpec kMonth{"month", 1, 12, kMonthNames.data(), kMonthNames.size(), false};
// The maximum of 7 also marks this field: field() and listItem() test for it to handle Sunday's
// two numbers. SUN itself reads as 0.
constexpr FieldSpec kDayOfWeek{"day-of-week", 0, 7, kDayNames.data(), kDayNames.size(), true};

struct Macro {
    std::string_view name;
    std::string_view expression;
};

// Names are in lower case because parse() lowers the text before looking it up.
constexpr std::array<Macro, 7> kMacros = {{
    {"@yearly", "0 0 0 1 1 *"},
    {"@annually", "0 0 0 1 1 *"},
    {"@monthly", "0 0 0 1 * *"},
    {"@weekly", "0 0 0 * * 0"},
    {"@daily", "0 0 0 * * *"},
    {"@midnight", "0 0 0 * * *"},
    {"@hourly", "0 0 * * * *"},
}};

// The search gives up after this long: the Gregorian calendar repeats every 400 years, so an
// expression that matches nothing within them matches nothing ever.
constexpr auto kHorizon = std::chrono::duration_cast<seconds>(date::years{400});

// The smallest set bit at or above `from`, or -1.
int nextBit(std::uint64_t mask, int from) {
    // Shifting a 64-bit value by 64 or more is undefined.
    if (from >= 64) {
        return -1;
    }
    // Clears the bits below `from`, then counts up to the lowest one left: with bits 0, 15, 30 and
    // 45 set, 16 gives 30 and 46 gives -1.
    std::uint64_t rest = mask & (~std::uint64_t{0} << from);
    return rest == 0 ? -1 : std::countr_zero(rest);
}

std::uint64_t bitsFromTo(int low, int high) {
    std::uint64_t mask = 0;
    for (int value = low; value <= high; ++value) {
        mask |= std::uint64_t{1} << value;
    }
    return mask;
}

// Turns one field at a time into a mask. It keeps only a view of the whole expression, for error
// messages, so that text must outlive it.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Being marked as never returning lets value() end in a call to it, and lets listItem() leave
    // its bounds unset on the failing branch.
    [[noreturn]] void fail(const std::string& detail) const {
        throw common::InvalidArgumentError("Invalid cron expression \"" + std::string(text_) + "\": " + detail);
    }

    // List items are merged by OR, so overlaps and repeats do no harm: "1,3-5,4" sets bits 1, 3, 4
    // and 5.
    std::uint64_t field(std::string_view field, const FieldSpec& spec) const {
        std::uint64_t mask = 0;
        for (const std::string& item : common::split(field, ',')) {
            mask |= listItem(item, spec);
        }
        if (spec.max == 7) {
            // 7 is Sunday too.
            if ((mask >> 7) & 1) {
                // Moves bit 7 to bit 0, since firstMatch() asks for weekdays as 0-6. "5-7" sets 5,
                // 6 and 7 and ends as 0, 5 and 6.
                mask = (mask & ~(std::uint64_t{1} << 7)) | 1;
            }
        }
        return mask;
    }

private:
    std::uint64_t listItem(std::string_view item, const FieldSpec& spec) const {
        if (item.empty()) {
            fail("empty list element in the " + std::string(spec.name) + " field");
        }
        std::string_view base = item;
        int step = 1;
        bool stepped = false;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            base = item.substr(0, slash);
            std::string_view stepText = item.substr(slash + 1);
            stepped = true;
            step = number(stepText);
            if (step < 1) {
                fail("invalid step \"" + std::string(stepText) + "\" in the " + std::string(spec.name) +
                     " field (a positive number is expected)");
            }
        }
        int low;
        int high;
        if (base == "*" || (base == "?" && spec.dayField)) {
            if (base == "?" && stepped) {
                fail("\"?\" takes no step in the " + std::string(spec.name) + " field");
            }
            low = spec.min;
            high = spec.max;
        } else if (base == "?") {
            fail("\"?\" is only allowed in the day-of-month and day-of-week fields");
        } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
            // An empty side is reported by value(), so "-5" fails as a missing value and is not
            // read as a negative number.
            low = value(base.substr(0, dash), spec);
            high = value(base.substr(dash + 1), spec);
            // MON-SUN: Sunday ends a week that starts on Monday.
            if (spec.max == 7 && high == 0 && low > 0) {
                high = 7;
            }
            if (low > high) {
                fail("range \"" + std::string(base) + "\" in the " + std::string(spec.name) + " field runs backwards");
            }
        } else {
            low = value(base, spec);
            // A single value with a step runs to the maximum: in the minute field "5/15" gives 5,
            // 20, 35 and 50, while "5" gives just 5.
            high = stepped ? spec.max : low;
        }
        std::uint64_t mask = 0;
        // The first value is set whatever the step, so a step wider than the range leaves only
        // `low`, and each parsed item sets at least one bit.
        for (int v = low; v <= high; v += step) {
            mask |= std::uint64_t{1} << v;
        }
        return mask;
    }

    int value(std::string_view text, const FieldSpec& spec) const {
        if (text.empty()) {
            fail("missing value in the " + std::string(spec.name) + " field");
        }
        if (int v = number(text); v >= 0) {
            if (v < spec.min || v > spec.max) {
                fail("value " + std::string(text) + " in the " + std::string(spec.name) + " field is out of range " +
                     std::to_string(spec.min) + "-" + std::to_string(spec.max));
            }
            return v;
        }
        std::string upper = common::toUpperAscii(text);
        for (std::size_t i = 0; i < spec.nameCount; ++i) {
            if (upper == spec.names[i]) {
                return spec.min + static_cast<int>(i);
            }
        }
        fail("invalid value \"" + std::string(text) + "\" in the " + std::string(spec.name) + " field");
    }

    // A decimal number, or -1 when `text` is not one.
    static int number(std::string_view text) {
        // Six digits keep the result at or below 999999, which cannot overflow an int. Longer text
        // is no number here, even when it is only leading zeros.
        if (text.empty() || text.size() > 6) {
            return -1;
        }
        int v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                return -1;
            }
            v = v * 10 + (c - '0');
        }
        return v;
    }

    std::string_view text_;
};

// Runs of blanks give no empty fields. The results are views into `text`, which must stay alive
// while they are used.
std::vector<std::string_view> splitOnBlanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        if (i > start) {
            fields.push_back(text.substr(start, i - start));
        }
    }
    return fields;
}

}  // namespace

CronExpression CronExpression::parse(std::string_view text) {
    Parser parser(text);
    std::string_view body = common::trim(text);
    if (body.empty()) {
        parser.fail("the expression is empty");
    }
    if (body.front() == '@') {
        std::string name = common::toLowerAscii(body);
        auto macro = std::find_if(kMacros.begin(), kMacros.end(), [&](const Macro& m) { return m.name == name; });
        if (macro == kMacros.end()) {
            parser.fail("unknown macro \"" + std::string(body) + "\"");
        }
        // The view now points at static text, and the macro passes through the same field parsing
        // as a written expression.
        body = macro->expression;
    }
    std::vector<std::string_view> fields = splitOnBlanks(body);
    if (fields.size() != 6) {
        parser.fail("expected 6 fields (second minute hour day-of-month month day-of-week) but found " +
                    std::to_string(fields.size()));
    }
    CronExpression expression;
    expression.seconds_ = parser.field(fields[0], kSecond);
    expression.minutes_ = parser.field(fields[1], kMinute);
    expression.hours_ = parser.field(fields[2], kHour);
    expression.daysOfMonth_ = parser.field(fields[3], kDayOfMonth);
    expression.months_ = parser.field(fields[4], kMonth);
    expression.daysOfWeek_ = parser.field(fields[5], kDayOfWeek);
    // Kept as given, with its blanks, letter case or macro name, not the expanded form.
    expression.text_ = std::string(text);
    return expression;
}

// The text is left out on purpose of matching: "@daily" equals "0 0 0 * * *".
bool CronExpression::operator==(const CronExpression& other) const {
    return seconds_ == other.seconds_ && minutes_ == other.minutes_ && hours_ == other.hours_ &&
           daysOfMonth_ == other.daysOfMonth_ && months_ == other.months_ && daysOfWeek_ == other.daysOfWeek_;
}

bool CronExpression::firesEveryHour() const {
    return hours_ == bitsFromTo(0, 23);
}

std::optional<CronExpression::Instant> CronExpression::next(Instant after, const TimeZone& zone) const {
    // The zone's offset is constant between two transitions, so each such stretch is searched
    // as plain local time; what happens at the transitions is decided in between.
    date::sys_seconds t = std::chrono::floor<seconds>(after) + seconds(1);
    const date::sys_seconds horizon = t + kHorizon;
    // A search that starts at the very instant a clock is set forward: the skipped local times
    // fire at that instant, and the jump check at the end of a stretch below never sees them.
    if (const date::sys_info info = zone.get_info(t); info.begin == t) {
        const date::sys_info before = zone.get_info(t - seconds(1));
        // If the offset goes from +1 h to +2 h at 01:00 UTC and the search starts there, this
        // looks through local 02:00 up to 03:00, the times that were skipped.
        if (info.offset > before.offset && firstMatch(date::local_seconds{t.time_since_epoch() + before.offset},
                                                      date::local_seconds{t.time_since_epoch() + info.offset})) {
            return t;
        }
    }
    while (t < horizon) {
        const date::sys_info info = zone.get_info(t);
        const date::sys_seconds stretchEnd = std::min(info.end, horizon);
        date::local_seconds from{t.time_since_epoch() + info.offset};
        const date::local_seconds until{stretchEnd.time_since_epoch() + info.offset};
        // Just after a clock was set back: the repeated local times were matched before the
        // change already.
        if (!firesEveryHour() && info.begin > t - std::chrono::hours(48)) {
            const date::sys_info before = zone.get_info(info.begin - seconds(1));
            if (before.offset > info.offset) {
                // If the offset falls from +2 h to +1 h at 01:00 UTC, local 03:00 becomes 02:00
                // again. The start is raised to 03:00, so a daily 02:30 is not found twice. A
                // start already past the repeat stays as it is.
                from = std::max(from, date::local_seconds{info.begin.time_since_epoch() + before.offset});
            }
        }
        if (auto local = firstMatch(from, until)) {
            // The stretch has a single offset, so the way back to an instant is unambiguous.
            return date::sys_seconds{local->time_since_epoch() - info.offset};
        }
        if (stretchEnd >= horizon) {
            break;
        }
        // A clock set forward: a skipped local time that matches fires when the clock jumps.
        const date::sys_info afterChange = zone.get_info(stretchEnd);
        if (afterChange.offset > info.offset &&
            firstMatch(until, date::local_seconds{stretchEnd.time_since_epoch() + afterChange.offset})) {
            return stretchEnd;
        }
        t = stretchEnd;
    }
    return std::nullopt;
}

std::optional<date::local_seconds> CronExpression::firstMatch(date::local_seconds from,
                                                              date::local_seconds until) const {
    // Also covers a start that next() raised past the end of a short stretch.
    if (from >= until) {
        return std::nullopt;
    }
    date::local_days day = date::floor<date::days>(from);
    seconds timeOfDay = from - day;
    while (day < until) {
        const date::year_month_day date{day};
        if (((months_ >> static_cast<unsigned>(date.month())) & 1) == 0) {
            // Jumps to the first of the next month, December rolling into January, so a disallowed
            // month costs one step instead of about thirty.
            day = date::local_days{(date.year() / date.month() + date::months(1)) / 1};
            timeOfDay = seconds(0);
            continue;
        }
        const unsigned dayOfMonth = static_cast<unsigned>(date.day());
        const unsigned dayOfWeek = date::weekday{day}.c_encoding();
        // An unrestricted field has all its bits set and so passes by itself. "0 0 0 13 * FRI"
        // matches only a Friday the 13th.
        if (((daysOfMonth_ >> dayOfMonth) & 1) != 0 && ((daysOfWeek_ >> dayOfWeek) & 1) != 0) {
            if (auto time = firstTimeOfDay(timeOfDay)) {
                date::local_seconds candidate = day + *time;
                if (candidate < until) {
                    return candidate;
                }
                // This was the day's earliest time, and later days lie further on still, so
                // nothing in the range can match.
                return std::nullopt;
            }
        }
        day += date::days(1);
        // The starting time of day limits the first day only; without this reset, earlier times on
        // later days would be missed.
        timeOfDay = seconds(0);
    }
    return std::nullopt;
}

// Expects `from` within one day. With each hour allowed, minutes 0 and 30 and second 0, a start of
// 10:45:30 finds no minute left in hour 10 and gives 11:00:00.
std::optional<std::chrono::seconds> CronExpression::firstTimeOfDay(seconds from) const {
    const int fromHour = static_cast<int>(from.count() / 3600);
    const int fromMinute = static_cast<int>(from.count() / 60 % 60);
    const int fromSecond = static_cast<int>(from.count() % 60);
    for (int hour = nextBit(hours_, fromHour); hour >= 0; hour = nextBit(hours_, hour + 1)) {
        const bool firstHour = hour == fromHour;
        for (int minute = nextBit(minutes_, firstHour ? fromMinute : 0); minute >= 0;
             minute = nextBit(minutes_, minute + 1)) {
            // The starting second counts only while both hour and minute are still the starting
            // ones; after that the smallest allowed second is right.
            const bool firstMinute = firstHour && minute == fromMinute;
            if (int second = nextBit(seconds_, firstMinute ? fromSecond : 0); second >= 0) {
                return seconds(hour * 3600 + minute * 60 + second);
            }
        }
    }
    // Nothing is left today, which sends firstMatch() on to the next day.
    return std::nullopt;
}

}  // namespace halyard::schedule
