// Shortens a dotted logger name for the log line's logger column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halyard::logging {

// The logger column's target length.
inline constexpr std::size_t kLoggerNameTarget = 39;

// A name shorter than `targetLength`, or one without a dot, comes back whole. Otherwise the
// segments before the last dot are cut to their first character, from the left, until the
// characters removed reach what those segments must lose to leave `targetLength` for the whole;
// the last segment (the type's own name) is never cut. Because the test is made at each dot, a
// name of exactly `targetLength` characters still loses the tail of its first segment.
std::string abbreviateLoggerName(std::string_view name, std::size_t targetLength = kLoggerNameTarget);

}  // namespace halyard::logging
