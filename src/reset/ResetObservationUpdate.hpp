// The outcome of one observation pass over the reset records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halyard::reset {

struct ResetObservationUpdate {
    // Monitors whose reset records are to be removed, each once, in the order found.
    std::vector<std::int64_t> clearableMonitorIds;
    // Monitors whose restarts timed out unobserved and go back to pending.
    std::vector<std::int64_t> expiredUnobservedMonitorIds;

    bool operator==(const ResetObservationUpdate&) const = default;
    std::string toString() const;
};

}  // namespace halyard::reset

template <>
struct std::hash<halyard::reset::ResetObservationUpdate> {
    std::size_t operator()(const halyard::reset::ResetObservationUpdate& update) const noexcept;
};
