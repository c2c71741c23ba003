/*
 * Selects monitors by their own flag alone: agentEnabled and collectorEnabled play no part, and
 * the result holds copies.
 */
#include "controller/CollectorConfigurationSnapshot.hpp"

namespace halyard::controller {

std::vector<BgpMonitor> CollectorConfigurationSnapshot::enabledMonitors() const {
    std::vector<BgpMonitor> enabled;
    for (const auto& monitor : monitors) {
        if (monitor.enabled) {
            enabled.push_back(monitor);
        }
    }
    return enabled;
}

}  // namespace halyard::controller
