// The text forms of the setting types other than text: booleans, 32-bit integers and durations.
// Each parser gives nothing for a text it refuses; the binder turns that into a binding error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/CollectorConfigurationProperties.hpp"

namespace halyard::config {

// "true"/"false", "yes"/"no", "on"/"off", "1"/"0"; letter case and surrounding blanks ignored.
std::optional<bool> parseBoolean(std::string_view text);

// A whole number with an optional sign, decimal, or hexadecimal after "0x", "0X" or "#"
// (the sign goes before the prefix). Blanks anywhere are ignored; a leading zero does not make
// the number octal. Values outside the 32-bit range are refused.
std::optional<std::int32_t> parseInt32(std::string_view text);

// Either the simple form, a whole number with an optional sign and an optional unit of
// "ns", "us", "ms", "s", "m", "h" or "d" (letter case ignored; no unit means milliseconds),
// or an ISO-8601 duration starting with P (either case, optionally signed) made of days,
// hours, minutes and seconds, where only the seconds may have a fraction (up to nine digits,
// after "." or ","). Neither form has room for a blank, not even around it, unlike the other
// two types. Durations beyond what the nanosecond count can hold (about 292 years) are refused.
std::optional<Duration> parseDuration(std::string_view text);

}  // namespace halyard::config
