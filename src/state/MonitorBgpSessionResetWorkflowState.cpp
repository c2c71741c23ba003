/*
 * Converts reset workflow states to and from their text through one compile-time table, so writing
 * and reading share the same spellings. Both lookups consult only this table, so a new enumerator
 * needs its row here too.
 */
#include "state/MonitorBgpSessionResetWorkflowState.hpp"

#include "common/EnumNames.hpp"

namespace halyard::state {

namespace {
constexpr auto kNames = common::enumNames<MonitorBgpSessionResetWorkflowState>({
    {MonitorBgpSessionResetWorkflowState::RESTART_PENDING, "RESTART_PENDING"},
    {MonitorBgpSessionResetWorkflowState::RESTART_IN_PROGRESS, "RESTART_IN_PROGRESS"},
    {MonitorBgpSessionResetWorkflowState::RESTART_COMPLETED, "RESTART_COMPLETED"},
});
}  // namespace

std::string_view toName(MonitorBgpSessionResetWorkflowState state) {
    return kNames.nameOf(state);
}

std::optional<MonitorBgpSessionResetWorkflowState> monitorBgpSessionResetWorkflowStateFromName(std::string_view name) {
    return kNames.valueOf(name);
}

}  // namespace halyard::state
