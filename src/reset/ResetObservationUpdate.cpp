/*
 * Renders an observation outcome as text and hashes it. Both go through the two id lists by hand,
 * unlike the defaulted equality, so a new field has to be added to each here.
 */
#include "reset/ResetObservationUpdate.hpp"

#include "controller/RecordHash.hpp"
#include "reset/MonitorIds.hpp"

namespace halyard::reset {

std::string ResetObservationUpdate::toString() const {
    return "ResetObservationUpdate(clearableMonitorIds=" + formatMonitorIds(clearableMonitorIds) +
           ", expiredUnobservedMonitorIds=" + formatMonitorIds(expiredUnobservedMonitorIds) + ")";
}

}  // namespace halyard::reset

std::size_t std::hash<halyard::reset::ResetObservationUpdate>::operator()(
    const halyard::reset::ResetObservationUpdate& update) const noexcept {
    return halyard::controller::detail::hashAll(update.clearableMonitorIds, update.expiredUnobservedMonitorIds);
}
