#include "config/SettingValues.hpp"

#include <limits>
#include <string>

#include "common/Text.hpp"

namespace halyard::config {

namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Compares ranges directly, so the result does not depend on the locale as isspace would. Tab to
// carriage return and the control characters 0x1C to 0x1F count as blanks; the bytes of multi-byte
// UTF-8 characters do not.
bool isAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

int hexDigitValue(char c) {
    if (isAsciiDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Accumulates the magnitude in 64 bits and stops as soon as it would pass `limit`, so
// arbitrarily long digit strings cannot wrap around into range.
std::optional<std::uint64_t> parseMagnitude(std::string_view digits, int base, std::uint64_t limit) {
    // A lone sign or a bare "0x" arrives here as an empty text and is refused instead of being
    // read as zero.
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = base == 16 ? hexDigitValue(c) : (isAsciiDigit(c) ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        // Checked before the step: a magnitude near the 64-bit limit would wrap around into range.
        if (value > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        // With base 10 and limit 2147483648, a value of 214748364 may still take the digit 8,
        // because (2147483648 - 8) / 10 is 214748364, but not 9, for which the quotient is
        // 214748363.
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Signed 64-bit arithmetic that reports overflow instead of wrapping.
bool multiplyAdd(std::int64_t& total, std::int64_t amount, std::int64_t factor) {
    // A failed multiplication leaves `total` as it was, but a failed addition stores the wrapped
    // sum in it, so callers must discard `total` once this returns false.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(amount, factor, &product)) {
        return false;
    }
    return !__builtin_add_overflow(total, product, &total);
}

std::optional<std::int64_t> parseSignedLong(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The negative range reaches one further than the positive one, so the limit is 2^63, and
    // exactly that magnitude is accepted only after a minus sign.
    constexpr auto maxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    auto magnitude = parseMagnitude(text, 10, maxMagnitude);
    if (!magnitude || (!negative && *magnitude == maxMagnitude)) {
        return std::nullopt;
    }
    if (negative) {
        // 2^63 does not fit a signed 64-bit integer, so the minimum is returned directly instead
        // of by negating a positive value.
        return *magnitude == maxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(*magnitude);
    }
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<Duration> parseSimpleDuration(std::string_view text) {
    // Walks back over the trailing letters, so "500ms" splits into "500" and "ms". A blank between
    // number and unit, as in "5 s", stays with the number and makes it fail.
    std::size_t unitStart = text.size();
    while (unitStart > 0 && isAsciiLetter(text[unitStart - 1])) {
        --unitStart;
    }
    std::string unit = common::toLowerAscii(text.substr(unitStart));
    if (unit.size() > 2) {
        return std::nullopt;
    }
    auto amount = parseSignedLong(text.substr(0, unitStart));
    if (!amount) {
        return std::nullopt;
    }
    std::int64_t nanosPerUnit = 0;
    if (unit == "ns") {
        nanosPerUnit = 1;
    } else if (unit == "us") {
        nanosPerUnit = 1'000;
    } else if (unit.empty() || unit == "ms") {
        nanosPerUnit = 1'000'000;
    } else if (unit == "s") {
        nanosPerUnit = 1'000'000'000;
    } else if (unit == "m") {
        nanosPerUnit = 60LL * 1'000'000'000;
    } else if (unit == "h") {
        nanosPerUnit = 3'600LL * 1'000'000'000;
    } else if (unit == "d") {
        nanosPerUnit = 86'400LL * 1'000'000'000;
    } else {
        return std::nullopt;
    }
    // The product must fit 64 bits: "106751d" does, while "106752d" overflows and is refused.
    std::int64_t total = 0;
    if (!multiplyAdd(total, *amount, nanosPerUnit)) {
        return std::nullopt;
    }
    return Duration(total);
}

// One signed whole-number component of an ISO-8601 duration; `text` is advanced past it.
std::optional<std::int64_t> takeSignedNumber(std::string_view& text) {
    std::size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) {
        ++end;
    }
    std::size_t digitsStart = end;
    while (end < text.size() && isAsciiDigit(text[end])) {
        ++end;
    }
    // Without a digit `text` stays where it was, whereas a number too large for 64 bits is
    // consumed and still gives nothing. The caller has to stop in both cases.
    if (end == digitsStart) {
        return std::nullopt;
    }
    auto value = parseSignedLong(text.substr(0, end));
    text.remove_prefix(end);
    return value;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Days, hours, minutes and seconds in that order, each at most once, as java.time reads them:
// "P1DT2H", "PT-5M", "-PT1.5S"; months, years and weeks are not durations.
std::optional<Duration> parseIsoDuration(std::string_view text) {
    // Looking at the first character needs a non-empty text, which parseDuration ensures before
    // calling.
    bool negate = false;
    if (text.front() == '+' || text.front() == '-') {
        negate = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || upper(text.front()) != 'P') {
        return std::nullopt;
    }
    text.remove_prefix(1);

    std::int64_t total = 0;
    bool anyComponent = false;
    bool inTime = false;
    int lastOrder = -1;  // D=0, H=1, M=2, S=3
    while (!text.empty()) {
        if (upper(text.front()) == 'T') {
            if (inTime) {
                return std::nullopt;
            }
            inTime = true;
            text.remove_prefix(1);
            if (text.empty()) {
                return std::nullopt;  // "T" needs at least one time component after it
            }
            continue;
        }
        // The sign is noted before the number is taken, because "-0" becomes plain 0: in "PT-0.5S"
        // only this flag still makes the half second negative.
        bool negativeComponent = !text.empty() && text.front() == '-';
        auto whole = takeSignedNumber(text);
        if (!whole) {
            return std::nullopt;
        }
        std::int64_t fractionNanos = 0;
        bool hasFraction = false;
        if (!text.empty() && (text.front() == '.' || text.front() == ',')) {
            hasFraction = true;
            text.remove_prefix(1);
            std::size_t digits = 0;
            while (digits < text.size() && isAsciiDigit(text[digits])) {
                ++digits;
            }
            // Nine digits reach down to one nanosecond. The bound also keeps the conversion below
            // within range.
            if (digits > 9) {
                return std::nullopt;
            }
            std::string padded(text.substr(0, digits));
            // Padding on the right turns the digits into nanoseconds: "5" becomes "500000000". A
            // point with no digits after it counts as a zero fraction.
            padded.resize(9, '0');
            fractionNanos = std::stoll(padded);
            text.remove_prefix(digits);
        }
        if (text.empty()) {
            return std::nullopt;
        }
        char designator = upper(text.front());
        text.remove_prefix(1);
        int order = 0;
        std::int64_t nanosPerUnit = 0;
        // D is accepted only before the "T" and H, M and S only after it, so "P1M" is refused and
        // not taken for one minute.
        if (designator == 'D' && !inTime) {
            order = 0;
            nanosPerUnit = 86'400LL * 1'000'000'000;
        } else if (designator == 'H' && inTime) {
            order = 1;
            nanosPerUnit = 3'600LL * 1'000'000'000;
        } else if (designator == 'M' && inTime) {
            order = 2;
            nanosPerUnit = 60LL * 1'000'000'000;
        } else if (designator == 'S' && inTime) {
            order = 3;
            nanosPerUnit = 1'000'000'000;
        } else {
            return std::nullopt;
        }
        // Requiring a rising order refuses both repeats and swaps: in "PT1M2H", H has order 1
        // after M has set 2.
        if (order <= lastOrder || (hasFraction && designator != 'S')) {
            return std::nullopt;
        }
        lastOrder = order;
        anyComponent = true;
        if (!multiplyAdd(total, *whole, nanosPerUnit)) {
            return std::nullopt;
        }
        // The fraction carries the sign of its seconds: "PT-1.5S" is minus one and a half seconds.
        if (!multiplyAdd(total, negativeComponent ? -fractionNanos : fractionNanos, 1)) {
            return std::nullopt;
        }
    }
    if (!anyComponent) {
        return std::nullopt;
    }
    // The leading sign applies to the whole sum, after the components' own signs: "-PT1M-30S" is
    // 60 - 30 seconds, negated to -30. The smallest 64-bit value has no positive counterpart and
    // is refused.
    if (negate) {
        if (total == std::numeric_limits<std::int64_t>::min()) {
            return std::nullopt;
        }
        total = -total;
    }
    return Duration(total);
}

}  // namespace

std::optional<bool> parseBoolean(std::string_view text) {
    std::string value = common::toLowerAscii(common::trim(text));
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
        return true;
    }
    if (value == "false" || value == "no" || value == "off" || value == "0") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
    // Dropping the blanks first means that "1 000" reads as 1000 and that blanks may also stand
    // between sign, prefix and digits.
    std::string compact;
    for (char c : text) {
        if (!isAsciiBlank(c)) {
            compact += c;
        }
    }
    std::string_view rest = compact;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // The sign is already gone here, so "-0x10" gives -16, while "0x-10" fails on the second
    // character after the prefix is removed from view, the minus being no hex digit.
    int base = 10;
    if (common::startsWith(rest, "0x") || common::startsWith(rest, "0X")) {
        base = 16;
        rest.remove_prefix(2);
    } else if (common::startsWith(rest, "#")) {
        base = 16;
        rest.remove_prefix(1);
    }
    constexpr auto maxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    auto magnitude = parseMagnitude(rest, base, maxMagnitude);
    if (!magnitude || (!negative && *magnitude == maxMagnitude)) {
        return std::nullopt;
    }
    // Widening to 64 bits lets 2147483648 be negated before it is narrowed to the 32-bit minimum.
    // Hexadecimal is no bit pattern: "0xFFFFFFFF" is refused, not read as -1.
    auto value = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<Duration> parseDuration(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::size_t signLength = (text.front() == '+' || text.front() == '-') ? 1 : 0;
    if (text.size() > signLength && upper(text[signLength]) == 'P') {
        return parseIsoDuration(text);
    }
    return parseSimpleDuration(text);
}

}  // namespace halyard::config
