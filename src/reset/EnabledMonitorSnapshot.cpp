/*
 * Builds a snapshot's text form and its hash, each from all three of its fields.
 */
#include "reset/EnabledMonitorSnapshot.hpp"

#include "controller/RecordHash.hpp"
#include "reset/MonitorIds.hpp"

namespace halyard::reset {

std::string EnabledMonitorSnapshot::toString() const {
    std::string text = "EnabledMonitorSnapshot(monitors=[";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        text += (i > 0 ? ", " : "") + monitors[i].toString();
    }
    text += "], monitorIds=" + formatMonitorIds(monitorIds) + ", monitorIpsById={";
    bool first = true;
    for (const auto& [monitorId, ipAddress] : monitorIpsById) {
        text += (first ? "" : ", ") + std::to_string(monitorId) + "=" + ipAddress;
        first = false;
    }
    return text + "})";
}

}  // namespace halyard::reset

std::size_t std::hash<halyard::reset::EnabledMonitorSnapshot>::operator()(
    const halyard::reset::EnabledMonitorSnapshot& snapshot) const noexcept {
    using halyard::controller::detail::hashAll;
    using halyard::controller::detail::hashCombine;
    std::size_t seed = hashAll(snapshot.monitors, snapshot.monitorIds);
    // Ids and addresses are hashed in pairs, so an address counts together with the monitor it
    // belongs to.
    for (const auto& [monitorId, ipAddress] : snapshot.monitorIpsById) {
        hashCombine(seed, hashAll(monitorId, ipAddress));
    }
    return seed;
}
