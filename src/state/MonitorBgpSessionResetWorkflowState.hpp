// Where the reset workflow of one monitor's BGP session stands.
#pragma once

#include <optional>
#include <string_view>

namespace halyard::state {

enum class MonitorBgpSessionResetWorkflowState {
    RESTART_PENDING,      // a restart of the monitor's BIRD protocol is wanted
    RESTART_IN_PROGRESS,  // the restart has been started; waiting to observe the session
    RESTART_COMPLETED,    // the restart command succeeded; waiting to observe the session
};

// The constant name ("RESTART_PENDING"), as the reset file and log lines write it.
std::string_view toName(MonitorBgpSessionResetWorkflowState state);
// The state of exactly that name (case-sensitive, untrimmed); nothing for any other text.
std::optional<MonitorBgpSessionResetWorkflowState> monitorBgpSessionResetWorkflowStateFromName(std::string_view name);

}  // namespace halyard::state
