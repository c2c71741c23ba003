// What one check-in says about this host, in the form rendering and the cycle work with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/RecordHash.hpp"

namespace halyard::controller {

struct BgpCollector {
    std::int64_t collectorId = 0;
    std::string peeringIpV4;
    std::string peeringIpV6;

    bool operator==(const BgpCollector&) const = default;
    std::string toString() const;
};

// The address, AS number and password may each be missing, which is kept distinct from an empty
// text or a zero.
struct BgpMonitor {
    std::int64_t monitorId = 0;
    std::optional<std::string> ipAddress;
    bool enabled = false;
    std::optional<std::int64_t> asn;
    std::optional<std::string> password;  // a secret: never shown by toString()

    // Compares the password too, so a changed password alone makes two monitors, and the snapshots
    // holding them, unequal.
    bool operator==(const BgpMonitor&) const = default;
    std::string toString() const;
};

struct CollectorConfigurationSnapshot {
    std::int64_t agentId = 0;
    bool agentEnabled = false;
    std::int64_t collectorAsn = 0;
    bool collectorEnabled = false;
    BgpCollector collector;
    // Holds disabled monitors as well. Their order counts in the comparison: the same monitors in
    // another order make a different snapshot.
    std::vector<BgpMonitor> monitors;

    bool operator==(const CollectorConfigurationSnapshot&) const = default;
    // The enabled monitors, in the order of `monitors`.
    std::vector<BgpMonitor> enabledMonitors() const;
    std::string toString() const;
};

}  // namespace halyard::controller

template <>
struct std::hash<halyard::controller::BgpCollector> {
    // Lists the members by hand, while the defaulted comparison picks up new ones by itself. It
    // must use no member that the comparison ignores, or equal records could hash differently.
    std::size_t operator()(const halyard::controller::BgpCollector& c) const noexcept {
        return halyard::controller::detail::hashAll(c.collectorId, c.peeringIpV4, c.peeringIpV6);
    }
};

template <>
struct std::hash<halyard::controller::BgpMonitor> {
    // The password takes part here as in the comparison, though toString() hides it.
    std::size_t operator()(const halyard::controller::BgpMonitor& m) const noexcept {
        return halyard::controller::detail::hashAll(m.monitorId, m.ipAddress, m.enabled, m.asn, m.password);
    }
};

template <>
struct std::hash<halyard::controller::CollectorConfigurationSnapshot> {
    // Covers the nested collector and the monitors, so its cost grows with the list.
    std::size_t operator()(const halyard::controller::CollectorConfigurationSnapshot& s) const noexcept {
        return halyard::controller::detail::hashAll(s.agentId, s.agentEnabled, s.collectorAsn, s.collectorEnabled,
                                                    s.collector, s.monitors);
    }
};
