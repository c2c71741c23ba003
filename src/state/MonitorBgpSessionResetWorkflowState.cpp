/*
 * Converts workflow states to names and back through one table whose index is the enum's
 * underlying value.
 */
#include "state/MonitorBgpSessionResetWorkflowState.hpp"

#include <array>

namespace halyard::state {

namespace {
// Must follow the enumerators' declaration order, or saved names would turn into other states:
// RESTART_COMPLETED is value 2.
constexpr std::array<std::string_view, 3> kNames{"RESTART_PENDING", "RESTART_IN_PROGRESS", "RESTART_COMPLETED"};
}

std::string_view toName(MonitorBgpSessionResetWorkflowState state) {
    return kNames.at(static_cast<std::size_t>(state));
}

std::optional<MonitorBgpSessionResetWorkflowState> monitorBgpSessionResetWorkflowStateFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<MonitorBgpSessionResetWorkflowState>(i);
        }
    }
    return std::nullopt;
}

}  // namespace halyard::state
