/*
 * Turns the records of a check-in into text and picks out the enabled monitors. The snapshot's
 * text is built from the texts of its parts, so the masking done for one monitor holds for the
 * whole.
 */
#include "controller/CollectorConfigurationSnapshot.hpp"

namespace halyard::controller {

namespace {
constexpr const char* kMask = "******";

// Strings are returned unquoted, so a missing value and the text "null" look alike. Other types go
// through std::to_string.
template <typename T>
std::string optionalText(const std::optional<T>& value) {
    if (!value) {
        return "null";
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else {
        return std::to_string(*value);
    }
}
}  // namespace

std::string BgpCollector::toString() const {
    return "BgpCollector(collectorId=" + std::to_string(collectorId) + ", peeringIpV4=" + peeringIpV4 +
           ", peeringIpV6=" + peeringIpV6 + ")";
}

std::string BgpMonitor::toString() const {
    // The mask has a fixed length and shows just that a password is set, even an empty one; "null"
    // means there is none.
    return "BgpMonitor(monitorId=" + std::to_string(monitorId) + ", ipAddress=" + optionalText(ipAddress) +
           ", enabled=" + (enabled ? "true" : "false") + ", asn=" + optionalText(asn) +
           ", password=" + (password ? kMask : "null") + ")";
}

std::vector<BgpMonitor> CollectorConfigurationSnapshot::enabledMonitors() const {
    std::vector<BgpMonitor> enabled;
    for (const auto& monitor : monitors) {
        if (monitor.enabled) {
            // Copies the monitor, so the result does not depend on the snapshot's lifetime.
            enabled.push_back(monitor);
        }
    }
    return enabled;
}

std::string CollectorConfigurationSnapshot::toString() const {
    std::string text = "CollectorConfigurationSnapshot(agentId=" + std::to_string(agentId) +
                       ", agentEnabled=" + (agentEnabled ? "true" : "false") +
                       ", collectorAsn=" + std::to_string(collectorAsn) +
                       ", collectorEnabled=" + (collectorEnabled ? "true" : "false") +
                       ", collector=" + collector.toString() + ", monitors=[";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // The separator goes before every entry but the first, so an empty list gives "[]".
        text += (i > 0 ? ", " : "") + monitors[i].toString();
    }
    return text + "])";
}

}  // namespace halyard::controller
