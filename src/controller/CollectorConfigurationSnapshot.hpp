// What one check-in says about this host, in the form rendering and the cycle work with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard::controller {

struct BgpCollector {
    std::int64_t collectorId = 0;
    std::string peeringIpV4;
    std::string peeringIpV6;

    bool operator==(const BgpCollector&) const = default;
};

struct BgpMonitor {
    std::int64_t monitorId = 0;
    std::optional<std::string> ipAddress;
    bool enabled = false;
    std::optional<std::int64_t> asn;
    std::optional<std::string> password;  // a secret

    bool operator==(const BgpMonitor&) const = default;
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
};

}  // namespace halyard::controller
