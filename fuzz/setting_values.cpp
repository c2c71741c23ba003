// The text forms of the setting types: booleans, 32-bit integers, durations and the init system
// type. Whole numbers are checked against a wide reference reading of the same text.
// max_len: 256
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Text.hpp"
#include "config/InitSystemType.hpp"
#include "config/SettingValues.hpp"

using namespace halyard;

namespace {

using Wide = __int128;
// Far past every 64-bit count, and small enough that a product with a unit still fits.
constexpr Wide kWideLimit = Wide{1} << 70;

// Digits of `base` as one number, saturating at kWideLimit; nothing for an empty or foreign text.
std::optional<Wide> wideMagnitude(std::string_view digits, int base) {
    if (digits.empty()) {
        return std::nullopt;
    }
    Wide value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > kWideLimit) {
            value = kWideLimit;
        }
    }
    return value;
}

bool isBlankForInt(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// What parseInt32 must give: blanks dropped, a sign, "0x"/"0X"/"#" for hexadecimal.
std::optional<std::int32_t> referenceInt32(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (!isBlankForInt(c)) {
            compact += c;
        }
    }
    std::string_view rest = compact;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    if (common::startsWith(rest, "0x") || common::startsWith(rest, "0X")) {
        base = 16;
        rest.remove_prefix(2);
    } else if (common::startsWith(rest, "#")) {
        base = 16;
        rest.remove_prefix(1);
    }
    auto magnitude = wideMagnitude(rest, base);
    if (!magnitude) {
        return std::nullopt;
    }
    Wide value = negative ? -*magnitude : *magnitude;
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// What the simple duration form must give, when `text` is in that form (sign, digits, a unit of
// at most two letters); nothing to compare otherwise.
std::optional<std::optional<config::Duration>> referenceSimpleDuration(std::string_view text) {
    std::size_t unitStart = text.size();
    while (unitStart > 0 && ((text[unitStart - 1] | 0x20) >= 'a' && (text[unitStart - 1] | 0x20) <= 'z')) {
        --unitStart;
    }
    std::string unit = common::toLowerAscii(text.substr(unitStart));
    std::string_view number = text.substr(0, unitStart);
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    Wide nanosPerUnit = 0;
    if (unit == "ns") {
        nanosPerUnit = 1;
    } else if (unit == "us") {
        nanosPerUnit = 1'000;
    } else if (unit.empty() || unit == "ms") {
        nanosPerUnit = 1'000'000;
    } else if (unit == "s") {
        nanosPerUnit = 1'000'000'000;
    } else if (unit == "m") {
        nanosPerUnit = Wide{60} * 1'000'000'000;
    } else if (unit == "h") {
        nanosPerUnit = Wide{3'600} * 1'000'000'000;
    } else if (unit == "d") {
        nanosPerUnit = Wide{86'400} * 1'000'000'000;
    } else {
        return std::optional<config::Duration>{};
    }
    Wide amount = *wideMagnitude(number, 10);
    if (amount >= kWideLimit) {
        return std::optional<config::Duration>{};
    }
    // The amount itself must fit the 64-bit count, even where the unit would bring it back.
    Wide signedAmount = negative ? -amount : amount;
    Wide nanos = signedAmount * nanosPerUnit;
    if (signedAmount < INT64_MIN || signedAmount > INT64_MAX || nanos < INT64_MIN || nanos > INT64_MAX) {
        return std::optional<config::Duration>{};
    }
    return std::optional<config::Duration>{config::Duration(static_cast<std::int64_t>(nanos))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::asText(data, size);

    (void)config::parseBoolean(text);

    auto number = config::parseInt32(text);
    fuzz::check(number == referenceInt32(text), "parseInt32 differs from the reference reading");

    auto duration = config::parseDuration(text);
    if (auto expected = referenceSimpleDuration(text)) {
        fuzz::check(duration == *expected, "parseDuration differs from the reference reading");
    }
    if (duration) {
        // Every accepted duration reads back from its own nanosecond count.
        fuzz::check(config::parseDuration(std::to_string(duration->count()) + "ns") == duration,
                    "a duration does not read back from its nanoseconds");
    }

    if (auto type = config::parseInitSystemType(text)) {
        fuzz::check(config::parseInitSystemType(config::toString(*type)) == type,
                    "an init system type does not read back from its name");
    }
    return 0;
}
