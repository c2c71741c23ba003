// A collector's monitors at benchmark scale, and everything the benchmarks feed Halyard about
// them: the rib-in BIRD instance's listing in the exact layout of BIRD 2.0.12, the check-in
// answer, the snapshot and the records of the two monitor state files. The same fleet gives
// matching ids and addresses everywhere, so the cycle's matching does its real work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <date/tz.h>

#include "controller/CollectorConfigurationSnapshot.hpp"
#include "state/MonitorBgpSessionReset.hpp"
#include "state/MonitorBgpSessionSnapshot.hpp"

namespace halyard::bench {

struct FleetMonitor {
    // Which recorded BIRD block the monitor's listing block is made from.
    enum class Session { ESTABLISHED, ACTIVE, DOWN };

    std::int64_t id = 0;
    std::string ipAddress;
    bool ipv6 = false;
    std::int64_t asn = 0;
    std::optional<std::string> password;
    Session session = Session::ESTABLISHED;
    std::int64_t since = 0;  // epoch seconds of the session's last state change
};

class MonitorFleet {
public:
    // The lifecycle stage that the check-in answer gives every monitor.
    enum class Stage { ENABLED, INITIALIZING };

    // `count` monitors with ids 1 to `count`: nine in ten on IPv4, seven in ten established, one
    // in three with a password. Always the same fleet for the same count. A fleet of
    // INITIALIZING monitors, as on a new collector host, is all IPv4 and all established, so
    // that every monitor is bootstrapped.
    explicit MonitorFleet(std::size_t count, Stage stage = Stage::ENABLED);

    const std::vector<FleetMonitor>& monitors() const { return monitors_; }

    // What `birdc show protocols all` prints on a rib-in instance running the rendered
    // configuration: the recorded listing's greeting, title and built-in protocols, then one
    // block per monitor made from the recorded monitor blocks (tests/fixtures/bird), with the
    // Since column in `zone`.
    std::string ribInListing(const date::time_zone* zone) const;

    // The controller's check-in answer (JSON) naming every monitor enabled, in the fleet's stage.
    std::string checkInDocument(std::int64_t agentId, std::int64_t collectorId) const;

    // The snapshot the mapper makes of that answer.
    controller::CollectorConfigurationSnapshot snapshot(std::int64_t agentId, std::int64_t collectorId) const;

    // Every session as last observed: what the snapshot file holds after a steady cycle.
    std::vector<state::MonitorBgpSessionSnapshot> sessionSnapshots() const;

    // A reset record per monitor, the three workflow states in turn.
    std::vector<state::MonitorBgpSessionReset> resets(std::int64_t stateUpdatedAtMillis) const;

private:
    std::vector<FleetMonitor> monitors_;
    Stage stage_;
};

}  // namespace halyard::bench
