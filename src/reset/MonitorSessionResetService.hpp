// Owns the two monitor state files: the session snapshot seen at the last check-in and the
// record of the BIRD protocol restarts that Halyard asked for. Detects unexpected session
// resets for the check-in report and watches restarted sessions until they are observed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BgpSessionPayload.hpp"
#include "controller/MonitorResponse.hpp"
#include "logging/Logger.hpp"
#include "schedule/Clock.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"

namespace halyard::reset {

class MonitorSessionResetService {
public:
    MonitorSessionResetService(const state::MonitorBgpSessionSnapshotState& snapshotState,
                               const state::MonitorBgpSessionResetState& resetState,
                               const config::CollectorConfigurationProperties& properties,
                               const schedule::Clock& clock);

    // The sessions to report, with `hasReset` set for each unexpected reset. Never fails
    // because of the state files.
    std::vector<controller::BgpSessionPayload> markUnexpectedMonitorSessionResets(
        const std::vector<controller::BgpSessionPayload>& bgpSessions);

    // After a check-in that found the agent and the collector enabled: rewrites the snapshot
    // file and moves the reset records along. `monitors`: every monitor of the answer.
    void recordObservedMonitorSessions(const std::vector<controller::MonitorResponse>& monitors,
                                       const std::vector<controller::BgpSessionPayload>& bgpSessions);

    // Empties both files (the agent or the collector is disabled).
    void clearMonitorSessionResetState();

    // Guarded reset-record operations for the bootstrap and protocol restart workflows: each
    // logs a failure of its store and reports it as false (or nothing).
    void clearMonitorResetState(const std::vector<std::int64_t>& monitorIds);
    bool markRestartPending(const std::vector<std::int64_t>& monitorIds);
    bool markRestartPending(std::int64_t monitorId);
    bool markRestartInProgress(std::int64_t monitorId, const std::string& monitorIpAddress);
    bool markRestartCompleted(std::int64_t monitorId);
    // Ids in RESTART_PENDING, ascending; nothing when the reset file cannot be read.
    std::optional<std::vector<std::int64_t>> pendingRestartMonitorIds();

    std::string normalizeIpAddress(const std::string& ipAddress) const;
    // ... the remaining operations are the implementer's (private or public as fits the tests).

private:
    const state::MonitorBgpSessionSnapshotState& snapshotState_;
    const state::MonitorBgpSessionResetState& resetState_;
    const config::CollectorConfigurationProperties& properties_;
    const schedule::Clock& clock_;
    logging::Logger log_{"halyard.reset.MonitorSessionResetService"};
};

}  // namespace halyard::reset
