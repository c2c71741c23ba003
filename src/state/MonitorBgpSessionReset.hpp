#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/MonitorBgpSessionResetWorkflowState.hpp"

namespace halyard::state {

// One monitor's reset workflow record, as the reset file keeps it.
struct MonitorBgpSessionReset {
    std::int64_t monitorId = 0;
    MonitorBgpSessionResetWorkflowState state = MonitorBgpSessionResetWorkflowState::RESTART_PENDING;
    std::int64_t stateUpdatedAtMillis = 0;  // epoch milliseconds of the last change of `state`
    std::optional<std::string> ipAddress;   // the monitor's address as the caller gave it
    std::optional<std::int64_t> since;      // epoch seconds of the session's last state change

    bool operator==(const MonitorBgpSessionReset&) const = default;
    std::string toString() const;
};

}  // namespace halyard::state
