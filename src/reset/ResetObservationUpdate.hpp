// The outcome of one observation pass over the reset records.
#pragma once

#include <cstdint>
#include <vector>

namespace halyard::reset {

struct ResetObservationUpdate {
    // Monitors whose reset records are to be removed, each once, in the order found.
    std::vector<std::int64_t> clearableMonitorIds;
    // Monitors whose restarts timed out unobserved and go back to pending.
    std::vector<std::int64_t> expiredUnobservedMonitorIds;

    bool operator==(const ResetObservationUpdate&) const = default;
};

}  // namespace halyard::reset
