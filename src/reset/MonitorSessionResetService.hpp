// Owns the two monitor state files: the session snapshot seen at the last check-in and the
// record of the BIRD protocol restarts that Halyard asked for. Detects unexpected session
// resets for the check-in report and watches restarted sessions until they are observed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BgpSessionPayload.hpp"
#include "controller/MonitorResponse.hpp"
#include "host/IpText.hpp"
#include "logging/Logger.hpp"
#include "reset/EnabledMonitorSnapshot.hpp"
#include "reset/ResetObservationUpdate.hpp"
#include "schedule/Clock.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"

namespace halyard::reset {

class MonitorSessionResetService {
public:
    // Normalised address text to the session with the greatest `since` at that address (the
    // first one in the list among equals), keys in the order of their first appearance.
    using LatestSessionsByIp = common::InsertionOrderedMap<std::string, controller::BgpSessionPayload>;
    using SnapshotsById = common::InsertionOrderedMap<std::int64_t, state::MonitorBgpSessionSnapshot>;
    using ResetsById = common::InsertionOrderedMap<std::int64_t, state::MonitorBgpSessionReset>;

    // `nameLookup` answers the host names among the addresses: by default the host's resolver,
    // one name at a time.
    MonitorSessionResetService(state::MonitorBgpSessionSnapshotState& snapshotState,
                               state::MonitorBgpSessionResetState& resetState,
                               const config::CollectorConfigurationProperties& properties, const schedule::Clock& clock,
                               host::HostNameLookup nameLookup = host::systemHostNameLookup());

    // While it lives (one refresh cycle), each state file is read at most once, unless a write
    // fails, and the latest sessions of one session list are computed once; see the stores.
    class CycleScope {
    public:
        explicit CycleScope(MonitorSessionResetService& service);
        ~CycleScope();
        CycleScope(const CycleScope&) = delete;
        CycleScope& operator=(const CycleScope&) = delete;

    private:
        MonitorSessionResetService& service_;
    };
    CycleScope holdStateFilesForCycle() { return CycleScope(*this); }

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
    // The batched forms for many monitors at once: one write of the reset file for all of them.
    // A failure is logged for each monitor as its single-monitor operation would log it, and
    // then holds for every monitor of the batch.
    bool markEachRestartPending(const std::vector<std::int64_t>& monitorIds);
    // (monitor id, address) pairs; whether each was marked.
    std::vector<bool> markRestartsInProgress(const std::vector<std::pair<std::int64_t, std::string>>& restarts);
    // The restarts whose command succeeded become RESTART_COMPLETED, those whose command failed
    // RESTART_PENDING again; whether each completion (in the order of `completedIds`) was recorded.
    std::vector<bool> markRestartsFinished(const std::vector<std::int64_t>& completedIds,
                                           const std::vector<std::int64_t>& failedIds);
    // Ids in RESTART_PENDING, ascending; nothing when the reset file cannot be read.
    std::optional<std::vector<std::int64_t>> pendingRestartMonitorIds();

    // Trimmed; "" when blank; the canonical text of the literal, or of the first address a
    // lookup of any other text gives; the trimmed text when it does not resolve.
    std::string normalizeIpAddress(const std::string& ipAddress) const;

    // The pure steps of detection and observation; none of them touches a file.
    LatestSessionsByIp latestSessionsByIp(const std::vector<controller::BgpSessionPayload>& bgpSessions) const;
    // The same, kept for the rest of the cycle: the sessions reported in a cycle are matched
    // several times. Valid until the next call.
    const LatestSessionsByIp& cycleLatestSessionsByIp(const std::vector<controller::BgpSessionPayload>& bgpSessions);
    // A later state change of the session at the snapshot's stored address.
    static bool isReset(const state::MonitorBgpSessionSnapshot& previousSnapshot,
                        const LatestSessionsByIp& latestSessionsByIp);
    // The restarted session shows up at the record's address: with a later `since` than the
    // recorded one, or at all when none was recorded.
    static bool isObserved(const state::MonitorBgpSessionReset& reset, const LatestSessionsByIp& latestSessionsByIp);
    // An in-progress or completed record whose last change is at least the observation time-out ago.
    bool isObservationStateExpired(const state::MonitorBgpSessionReset& reset) const;
    // The monitors of the in-progress or completed records that are neither expired nor unobserved.
    std::vector<std::int64_t> expectedResetMonitorIds(const ResetsById& resetEntries,
                                                      const LatestSessionsByIp& latestSessionsByIp) const;
    EnabledMonitorSnapshot enabledMonitorSnapshot(const std::vector<controller::MonitorResponse>& monitors) const;
    ResetObservationUpdate resetObservationUpdate(const ResetsById& resetEntries,
                                                  const EnabledMonitorSnapshot& enabledMonitorSnapshot,
                                                  const LatestSessionsByIp& latestSessionsByIp) const;
    static std::vector<state::MonitorBgpSessionSnapshot> currentSessionSnapshots(
        const EnabledMonitorSnapshot& enabledMonitorSnapshot, const LatestSessionsByIp& latestSessionsByIp);
    static std::vector<state::MonitorBgpSessionSnapshot> preservedSnapshotsForMissingSessions(
        const EnabledMonitorSnapshot& enabledMonitorSnapshot, const SnapshotsById& previousSnapshots,
        const std::vector<std::int64_t>& currentSnapshotMonitorIds);

private:
    // Guarded reads: a failure is logged as a warning ending in `failureAction` and gives nothing.
    std::shared_ptr<const SnapshotsById> readPreviousSnapshots(const std::string& failureAction);
    std::shared_ptr<const ResetsById> readResetEntries(const std::string& failureAction);
    void keepLatestSessions(std::vector<controller::BgpSessionPayload> bgpSessions, LatestSessionsByIp latest);
    std::int64_t nowMillis() const;

    bool persistCurrentSnapshots(const EnabledMonitorSnapshot& enabledMonitorSnapshot,
                                 const LatestSessionsByIp& latestSessionsByIp, const SnapshotsById& previousSnapshots);
    void applyResetObservationUpdate(const ResetObservationUpdate& resetObservationUpdate);
    bool clearObservedResets(const std::vector<std::int64_t>& monitorIds);

    state::MonitorBgpSessionSnapshotState& snapshotState_;
    state::MonitorBgpSessionResetState& resetState_;
    const config::CollectorConfigurationProperties& properties_;
    const schedule::Clock& clock_;
    bool inCycle_ = false;
    // The sessions of the last cycleLatestSessionsByIp call, and their latest sessions.
    std::vector<controller::BgpSessionPayload> latestSessionsOf_;
    LatestSessionsByIp latestSessions_;
    bool latestSessionsKept_ = false;
    host::HostNameLookup nameLookup_;
    logging::Logger log_{"halyard.reset.MonitorSessionResetService"};
};

}  // namespace halyard::reset
