/*
 * Detects BGP sessions that came up again without this collector having restarted them, and keeps
 * the records that tell intended restarts from unexpected ones. Sessions are matched to monitors
 * by normalized address, and a session counts as changed when its `since` is later than the one in
 * the stored snapshot. Detection flags the sessions first; the observation step then writes the
 * new snapshot and, if that succeeds, clears or re-queues reset records. Restart marks move a
 * record from pending to in progress to completed, storing the address and old `since` that later
 * prove the restart took effect. A CycleScope lets the steps share held records and one address
 * index. Failures of the two stores are logged and turned into a null, false or empty result.
 */
#include "reset/MonitorSessionResetService.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <string_view>

#include "common/InsertionOrderedSet.hpp"
#include "common/Text.hpp"
#include "host/IpText.hpp"
#include "reset/MonitorIds.hpp"

namespace halyard::reset {

namespace {

using state::MonitorBgpSessionReset;
using state::MonitorBgpSessionSnapshot;
using WorkflowState = state::MonitorBgpSessionResetWorkflowState;

// Each text ends the warning of guardedRecords and names what the caller does on a null result,
// for example "Failed to read monitor BGP session snapshot; suppressing reset detection for this
// cycle". Keep the wording in step with the caller's fallback.
constexpr const char* kDetectionFailureAction = "suppressing reset detection for this cycle";
constexpr const char* kObservationFailureAction = "skipping snapshot update for this cycle";
constexpr const char* kInProgressFailureAction = "blocking reset for this cycle";
constexpr const char* kPendingFailureAction = "treating pending resets as blocked";

// RESTART_PENDING is left out, so a pending record neither excuses a changed session nor expires.
// It can still be cleared when its monitor is no longer enabled.
bool isAwaitingObservation(const MonitorBgpSessionReset& reset) {
    return reset.state == WorkflowState::RESTART_IN_PROGRESS || reset.state == WorkflowState::RESTART_COMPLETED;
}

// The id and address sets of one cycle hold up to every monitor of the collector (all of them
// after a restart of BIRD, say): they are InsertionOrderedSets, as lists with linear searches made
// each cycle quadratic in the number of monitors.
using Addresses = common::InsertionOrderedSet<std::string>;
using MonitorIdSet = common::InsertionOrderedSet<std::int64_t>;

// Keeps the order and number of the sessions and sets the flag on each of them, true or false.
// `flaggedAddresses` must hold normalized addresses. Two sessions with the same normalized address
// get the same flag.
std::vector<controller::BgpSessionPayload> withResetFlags(const std::vector<controller::BgpSessionPayload>& sessions,
                                                          const Addresses& flaggedAddresses,
                                                          const MonitorSessionResetService& service) {
    std::vector<controller::BgpSessionPayload> result;
    result.reserve(sessions.size());
    for (const auto& session : sessions) {
        // The empty check comes first so that a cycle without flags normalizes no address here.
        const bool flagged =
            !flaggedAddresses.empty() && flaggedAddresses.contains(service.normalizeIpAddress(session.ipAddress));
        result.push_back(session.withHasReset(flagged));
    }
    return result;
}

// The store's records; a failure to read them is logged as a warning "Failed to read <what>; "
// followed by `failureAction`, and gives nothing.
template <typename Store>
auto guardedRecords(const Store& store, const logging::Logger& log, std::string_view what,
                    const std::string& failureAction) -> decltype(store.records()) {
    try {
        return store.records();
    } catch (...) {
        log.warn(std::current_exception(), "Failed to read " + std::string(what) + "; " + failureAction);
        // Null means unreadable and must stay distinct from an empty map: an empty snapshot map
        // makes detection flag observed sessions by default, while null makes it flag none.
        return nullptr;
    }
}

}  // namespace

MonitorSessionResetService::MonitorSessionResetService(state::MonitorBgpSessionSnapshotState& snapshotState,
                                                       state::MonitorBgpSessionResetState& resetState,
                                                       const config::CollectorConfigurationProperties& properties,
                                                       const schedule::Clock& clock, host::HostNameLookup nameLookup)
    : snapshotState_(snapshotState),
      resetState_(resetState),
      properties_(properties),
      clock_(clock),
      nameLookup_(std::move(nameLookup)) {}

// Starts a cycle in which both stores hold their records and the address index may be reused. An
// index left by an earlier call is dropped first. `inCycle_` is a plain flag, not a count, so
// scopes must not be nested: the end of an inner one would end the cycle for the outer one too.
MonitorSessionResetService::CycleScope::CycleScope(MonitorSessionResetService& service) : service_(service) {
    service_.inCycle_ = true;
    service_.latestSessionsKept_ = false;
    service_.snapshotState_.holdRecords();
    service_.resetState_.holdRecords();
}

// Undoes the constructor on every way out of the cycle, exceptions included, and frees the kept
// session list and index. References obtained from cycleLatestSessionsByIp must not be used past
// this point.
MonitorSessionResetService::CycleScope::~CycleScope() {
    service_.snapshotState_.releaseRecords();
    service_.resetState_.releaseRecords();
    service_.inCycle_ = false;
    service_.latestSessionsKept_ = false;
    service_.latestSessionsOf_.clear();
    service_.latestSessions_ = {};
}

// Returns the sessions in their given order, with the flag set for addresses whose session changed
// without a matching intended restart. Without sessions the input comes back as it is. If either
// store cannot be read, all flags are set to false, as intended and unexpected resets could not be
// told apart.
std::vector<controller::BgpSessionPayload> MonitorSessionResetService::markUnexpectedMonitorSessionResets(
    const std::vector<controller::BgpSessionPayload>& bgpSessions) {
    auto latest = latestSessionsByIp(bgpSessions);
    if (latest.empty()) {
        return bgpSessions;
    }
    // The reported sessions are matched again later in the cycle: their latest sessions are
    // these, each carrying the flag of its address.
    const auto report = [&](const Addresses& flaggedAddresses) {
        auto reported = withResetFlags(bgpSessions, flaggedAddresses, *this);
        LatestSessionsByIp reportedLatest;
        for (const auto& [ipAddress, session] : latest) {
            // The keys of `latest` are already normalized, so they are looked up directly.
            // Carrying the flag over keeps this index equal to what latestSessionsByIp would build
            // from the flagged sessions.
            reportedLatest.put(ipAddress, session.withHasReset(flaggedAddresses.contains(ipAddress)));
        }
        // The flagged list is the key under which the index is kept, so a later call in the cycle
        // must pass the returned sessions, not the original ones, to reuse it. It is copied here
        // because it is also returned.
        keepLatestSessions(reported, std::move(reportedLatest));
        return reported;
    };
    const auto previousSnapshots = readPreviousSnapshots(kDetectionFailureAction);
    if (!previousSnapshots) {
        return report({});
    }
    const auto resetEntries = readResetEntries(kDetectionFailureAction);
    if (!resetEntries) {
        return report({});
    }

    // These are monitors whose own restart explains a newer session: the record awaits
    // observation, has not expired, and its session has changed since the restart was marked.
    const MonitorIdSet expectedIds(expectedResetMonitorIds(*resetEntries, latest));
    Addresses expectedAddresses;
    for (const auto& [monitorId, reset] : *resetEntries) {
        if (expectedIds.contains(monitorId) && reset.ipAddress) {
            // The exemption is carried over to addresses because sessions are flagged by address,
            // not by monitor id.
            expectedAddresses.add(normalizeIpAddress(*reset.ipAddress));
        }
    }

    Addresses flaggedAddresses;
    // With no snapshot there is nothing to compare `since` with, so each observed address is
    // flagged unless an intended restart accounts for it.
    if (previousSnapshots->empty()) {
        log_.info("No previous monitor BGP session snapshots found; marking observed sessions as reset by default");
        for (const auto& [ipAddress, session] : latest) {
            if (!expectedAddresses.contains(ipAddress)) {
                flaggedAddresses.add(ipAddress);
            }
        }
    } else {
        MonitorIdSet intendedIds;
        for (const auto& [monitorId, snapshot] : *previousSnapshots) {
            // Without a later session at the snapshot's address there is nothing to flag. A
            // session that is missing altogether is not a reset either.
            if (!isReset(snapshot, latest)) {
                continue;
            }
            if (expectedIds.contains(snapshot.monitorId)) {
                intendedIds.add(snapshot.monitorId);
            }
            // Tested by address and not by id: if monitors 3 and 17 have snapshots at one address
            // and 17 was restarted on purpose, the change is not flagged on account of 3 either.
            if (!expectedAddresses.contains(snapshot.ipAddress)) {
                flaggedAddresses.add(snapshot.ipAddress);
            }
        }
        if (!intendedIds.empty()) {
            log_.info("Skipping reset marker for intended monitor BGP session resets. monitorIds=" +
                      formatMonitorIds(intendedIds.values()));
        }
    }
    return report(flaggedAddresses);
}

// Closes the cycle's comparison: decides which reset records are finished, stores the sessions as
// the next baseline, then applies the decision. It must run after detection, since it replaces the
// snapshot that detection compares against. An unreadable store ends it before anything is
// written.
void MonitorSessionResetService::recordObservedMonitorSessions(
    const std::vector<controller::MonitorResponse>& monitors,
    const std::vector<controller::BgpSessionPayload>& bgpSessions) {
    const auto& latest = cycleLatestSessionsByIp(bgpSessions);
    const auto resetEntries = readResetEntries(kObservationFailureAction);
    if (!resetEntries) {
        return;
    }
    const auto previousSnapshots = readPreviousSnapshots(kObservationFailureAction);
    if (!previousSnapshots) {
        return;
    }
    const auto enabled = enabledMonitorSnapshot(monitors);
    // Only computed here and not applied, so a failed snapshot write leaves the reset records
    // untouched.
    const auto update = resetObservationUpdate(*resetEntries, enabled, latest);
    // The reset records only move on once the snapshot of this cycle is on disk; otherwise the
    // next cycle would compare against an older snapshot with the records already gone.
    if (persistCurrentSnapshots(enabled, latest, *previousSnapshots)) {
        applyResetObservationUpdate(update);
    }
}

// The two stores are cleared in separate try blocks so that a failure of one does not keep the
// other from being cleared. Failures are logged and not reported to the caller.
void MonitorSessionResetService::clearMonitorSessionResetState() {
    try {
        snapshotState_.clearSnapshots();
    } catch (...) {
        log_.warn(std::current_exception(), "Failed to clear monitor BGP session snapshot state");
    }
    try {
        resetState_.writeResets({});
    } catch (...) {
        log_.warn(std::current_exception(), "Failed to clear monitor BGP session reset state");
    }
}

void MonitorSessionResetService::clearMonitorResetState(const std::vector<std::int64_t>& monitorIds) {
    try {
        resetState_.clear(monitorIds);
    } catch (...) {
        log_.warn(std::current_exception(),
                  "Failed to clear monitor BGP session reset state. monitorIds=" + formatMonitorIds(monitorIds));
    }
}

// Hands the whole list to the store in one call with one timestamp. On an exception a single
// warning lists all ids, and false tells the caller that the mark is not confirmed.
bool MonitorSessionResetService::markRestartPending(const std::vector<std::int64_t>& monitorIds) {
    try {
        resetState_.markRestartPending(monitorIds, nowMillis());
        return true;
    } catch (...) {
        log_.warn(std::current_exception(), "Failed to mark monitor BGP session reset as pending restart. monitorIds=" +
                                                formatMonitorIds(monitorIds));
        return false;
    }
}

bool MonitorSessionResetService::markRestartPending(std::int64_t monitorId) {
    return markRestartPending(std::vector<std::int64_t>{monitorId});
}

// Makes the same single store call as markRestartPending, but logs a failure once per monitor: ids
// 3 and 17 give two warnings, ending in "[3]" and "[17]".
bool MonitorSessionResetService::markEachRestartPending(const std::vector<std::int64_t>& monitorIds) {
    try {
        resetState_.markRestartPending(monitorIds, nowMillis());
        return true;
    } catch (...) {
        const auto failure = std::current_exception();
        for (const auto monitorId : monitorIds) {
            log_.warn(failure, "Failed to mark monitor BGP session reset as pending restart. monitorIds=" +
                                   formatMonitorIds({monitorId}));
        }
        return false;
    }
}

// Marks many restarts with one store call. The result runs parallel to `restarts`, and true means
// the mark was stored. Entries with a blank address or unreadable snapshots are left out without
// blocking the rest, but an exception from the store leaves every entry false.
std::vector<bool> MonitorSessionResetService::markRestartsInProgress(
    const std::vector<std::pair<std::int64_t, std::string>>& restarts) {
    std::vector<bool> marked(restarts.size(), false);
    std::vector<state::MonitorBgpSessionResetState::RestartInProgress> entries;
    // Maps each stored entry back to its place in `restarts`. With three restarts of which the
    // second has a blank address, this holds 0 and 2, and the result becomes true, false, true.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < restarts.size(); ++i) {
        const auto& [monitorId, monitorIpAddress] = restarts[i];
        auto ipAddress = normalizeIpAddress(monitorIpAddress);
        if (common::isBlank(ipAddress)) {
            log_.warn(
                "Failed to mark monitor BGP session reset as in progress; monitor IP address is blank. monitorId=" +
                std::to_string(monitorId));
            continue;
        }
        // Read for each monitor, as a single mark reads it: once the read succeeded the records
        // are held, and a read that fails is logged for every monitor it blocks.
        const auto previousSnapshots = readPreviousSnapshots(kInProgressFailureAction);
        if (!previousSnapshots) {
            continue;
        }
        // Stays empty when the snapshot has no entry for the monitor or has it at another address.
        // isObserved then accepts whatever session it finds at the new address, as there is no
        // earlier time to beat.
        std::optional<std::int64_t> since;
        const auto previous = previousSnapshots->find(monitorId);
        if (previous != previousSnapshots->end() && previous->second.ipAddress == ipAddress) {
            since = previous->second.since;
        }
        entries.push_back({monitorId, std::move(ipAddress), since});
        positions.push_back(i);
    }
    if (entries.empty()) {
        return marked;
    }
    try {
        // The flags are set after this call returns, so an exception cannot leave a restart
        // reported as marked.
        resetState_.markRestartsInProgress(entries, nowMillis());
        for (const auto position : positions) {
            marked[position] = true;
        }
    } catch (...) {
        const auto failure = std::current_exception();
        for (const auto& entry : entries) {
            log_.warn(failure, "Failed to mark monitor BGP session reset as in progress. monitorId=" +
                                   std::to_string(entry.monitorId));
        }
    }
    return marked;
}

// Records the outcomes of a batch in one store call. The result runs parallel to `completedIds`;
// problems with `failedIds` show up in the log alone. An empty batch does not touch the store.
std::vector<bool> MonitorSessionResetService::markRestartsFinished(const std::vector<std::int64_t>& completedIds,
                                                                   const std::vector<std::int64_t>& failedIds) {
    std::vector<bool> recorded(completedIds.size(), true);
    if (completedIds.empty() && failedIds.empty()) {
        return recorded;
    }
    const auto logCompletedFailure = [&](const std::exception_ptr& failure, std::int64_t monitorId) {
        log_.warn(failure,
                  "Failed to mark monitor BGP session reset as completed. monitorId=" + std::to_string(monitorId));
    };
    try {
        // The store can refuse single completed ids, returning each with its exception, while an
        // exception thrown from the call itself counts against the whole batch.
        const auto refused = resetState_.markRestartsFinished(completedIds, failedIds, nowMillis());
        for (const auto& [monitorId, failure] : refused) {
            logCompletedFailure(failure, monitorId);
            // Walks the full list instead of stopping at the first match, so an id listed twice is
            // turned to false in both places.
            for (std::size_t i = 0; i < completedIds.size(); ++i) {
                if (completedIds[i] == monitorId) {
                    recorded[i] = false;
                }
            }
        }
    } catch (...) {
        const auto failure = std::current_exception();
        for (const auto monitorId : completedIds) {
            logCompletedFailure(failure, monitorId);
        }
        for (const auto monitorId : failedIds) {
            log_.warn(failure, "Failed to mark monitor BGP session reset as pending restart. monitorIds=" +
                                   formatMonitorIds({monitorId}));
        }
        recorded.assign(completedIds.size(), false);
    }
    return recorded;
}

// Single form of markRestartsInProgress with the same conditions: a non-blank address and readable
// snapshots. False means no mark is confirmed; a restart done without one would later look like an
// unexpected reset.
bool MonitorSessionResetService::markRestartInProgress(std::int64_t monitorId, const std::string& monitorIpAddress) {
    const auto ipAddress = normalizeIpAddress(monitorIpAddress);
    if (common::isBlank(ipAddress)) {
        log_.warn("Failed to mark monitor BGP session reset as in progress; monitor IP address is blank. monitorId=" +
                  std::to_string(monitorId));
        return false;
    }
    const auto previousSnapshots = readPreviousSnapshots(kInProgressFailureAction);
    if (!previousSnapshots) {
        return false;
    }
    // The session's last state change before the restart, when the snapshot saw it at this
    // address: the restarted session is recognised by a later one.
    std::optional<std::int64_t> since;
    const auto previous = previousSnapshots->find(monitorId);
    if (previous != previousSnapshots->end() && previous->second.ipAddress == ipAddress) {
        since = previous->second.since;
    }
    try {
        resetState_.markRestartInProgress(monitorId, ipAddress, since, nowMillis());
        return true;
    } catch (...) {
        log_.warn(std::current_exception(),
                  "Failed to mark monitor BGP session reset as in progress. monitorId=" + std::to_string(monitorId));
        return false;
    }
}

// Turns an exception from the store into a warning and false, so a caller can carry on with its
// other monitors.
bool MonitorSessionResetService::markRestartCompleted(std::int64_t monitorId) {
    try {
        resetState_.markRestartCompleted(monitorId, nowMillis());
        return true;
    } catch (...) {
        log_.warn(std::current_exception(),
                  "Failed to mark monitor BGP session reset as completed. monitorId=" + std::to_string(monitorId));
        return false;
    }
}

// An empty list means nothing is pending; nullopt means the records could not be read, and callers
// must keep the two apart.
std::optional<std::vector<std::int64_t>> MonitorSessionResetService::pendingRestartMonitorIds() {
    const auto resetEntries = readResetEntries(kPendingFailureAction);
    if (!resetEntries) {
        return std::nullopt;
    }
    std::vector<std::int64_t> pending;
    for (const auto& [monitorId, reset] : *resetEntries) {
        if (reset.state == WorkflowState::RESTART_PENDING) {
            pending.push_back(monitorId);
        }
    }
    // Gives ascending ids whatever order the records are in. The sort must come first, as
    // std::unique removes only neighbouring repeats.
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    return pending;
}

// Addresses are matched by plain string equality, so both sides of a comparison have to be in this
// form.
std::string MonitorSessionResetService::normalizeIpAddress(const std::string& ipAddress) const {
    return host::normalizeIpTextUsing(ipAddress, nameLookup_);
}

// Indexes the sessions by normalized address, keeping for each address the one with the latest
// `since`.
MonitorSessionResetService::LatestSessionsByIp MonitorSessionResetService::latestSessionsByIp(
    const std::vector<controller::BgpSessionPayload>& bgpSessions) const {
    std::vector<std::string_view> addresses;
    addresses.reserve(bgpSessions.size());
    for (const auto& session : bgpSessions) {
        addresses.push_back(session.ipAddress);
    }
    // Passes all addresses to the lookup before the loop below normalizes them one at a time. The
    // views point into `bgpSessions`, which must stay unchanged during the call.
    nameLookup_.lookUpAhead(addresses);
    LatestSessionsByIp latest;
    for (const auto& session : bgpSessions) {
        auto ipAddress = normalizeIpAddress(session.ipAddress);
        const auto present = latest.find(ipAddress);
        // The strict comparison keeps the first of equal sessions: with `since` values 100, 250
        // and 250 for one address, the second session stays.
        if (present == latest.end() || session.since > present->second.since) {
            latest.put(std::move(ipAddress), session);
        }
    }
    return latest;
}

// Reuses the index if it was kept in this cycle for an equal session list, and otherwise builds it
// again. The returned reference shows the member itself, so the next keepLatestSessions call or
// the end of the cycle changes what it refers to.
const MonitorSessionResetService::LatestSessionsByIp& MonitorSessionResetService::cycleLatestSessionsByIp(
    const std::vector<controller::BgpSessionPayload>& bgpSessions) {
    if (!latestSessionsKept_ || latestSessionsOf_ != bgpSessions) {
        keepLatestSessions(bgpSessions, latestSessionsByIp(bgpSessions));
    }
    return latestSessions_;
}

void MonitorSessionResetService::keepLatestSessions(std::vector<controller::BgpSessionPayload> bgpSessions,
                                                    LatestSessionsByIp latest) {
    latestSessionsOf_ = std::move(bgpSessions);
    latestSessions_ = std::move(latest);
    // Outside a cycle nothing says that the names resolve as before: only the reference is kept.
    latestSessionsKept_ = inCycle_;
}

// A snapshot at 100 and a session at 250 is a reset; a session still at 100, or none at that
// address, is not.
bool MonitorSessionResetService::isReset(const MonitorBgpSessionSnapshot& previousSnapshot,
                                         const LatestSessionsByIp& latestSessionsByIp) {
    const auto session = latestSessionsByIp.find(previousSnapshot.ipAddress);
    return session != latestSessionsByIp.end() && session->second.since > previousSnapshot.since;
}

// Tells whether the restarted session has come back. A record without an address cannot be matched
// and counts as not observed.
bool MonitorSessionResetService::isObserved(const MonitorBgpSessionReset& reset,
                                            const LatestSessionsByIp& latestSessionsByIp) {
    if (!reset.ipAddress) {
        return false;
    }
    const auto session = latestSessionsByIp.find(*reset.ipAddress);
    if (session == latestSessionsByIp.end()) {
        return false;
    }
    // With a recorded `since` of 100, a session at 100 is still the one from before the restart,
    // and one at 101 or later proves the restart. Without a recorded `since`, being present is
    // enough.
    return !reset.since || session->second.since > *reset.since;
}

// Tells whether a restart has waited for its session for at least the configured timeout. Reaching
// the limit exactly counts as expired, and a pending record does not expire.
bool MonitorSessionResetService::isObservationStateExpired(const MonitorBgpSessionReset& reset) const {
    if (!isAwaitingObservation(reset)) {
        return false;
    }
    // now >= updatedAt + timeout, compared as now - timeout >= updatedAt in nanoseconds. The
    // record's time comes from a file and the time-out from the settings, so either may be far
    // out of range: both sides are kept from overflowing.
    using Nanos = std::chrono::nanoseconds;
    const Nanos::rep now = std::chrono::duration_cast<Nanos>(clock_.now().time_since_epoch()).count();
    const Nanos::rep timeout =
        std::chrono::duration_cast<Nanos>(properties_.monitorReset.restartObservationTimeout).count();
    Nanos::rep threshold = 0;
    // The true difference lies outside the 64-bit range. With a negative timeout it is above every
    // possible record time, so the record is expired; with a positive one it is below, so it is
    // not.
    if (__builtin_sub_overflow(now, timeout, &threshold)) {
        return timeout < 0;
    }
    // threshold >= millis * 10^6  <=>  floor(threshold / 10^6) >= millis
    constexpr Nanos::rep kNanosPerMilli = 1'000'000;
    // Division truncates towards zero, so a negative remainder needs one step down to give the
    // floor. A threshold of -1 ns yields 0 and then -1, and a record updated at 0 ms is rightly
    // not expired. A threshold of 6000.5 ms yields 6000, which expires a record updated at 6000
    // but not one at 6001.
    Nanos::rep thresholdMillis = threshold / kNanosPerMilli;
    if (threshold % kNanosPerMilli < 0) {
        --thresholdMillis;
    }
    return thresholdMillis >= reset.stateUpdatedAtMillis;
}

std::vector<std::int64_t> MonitorSessionResetService::expectedResetMonitorIds(
    const ResetsById& resetEntries, const LatestSessionsByIp& latestSessionsByIp) const {
    MonitorIdSet expected;
    for (const auto& [monitorId, reset] : resetEntries) {
        // An expired record no longer excuses a change, so a session that returns after the
        // timeout can be flagged as unexpected.
        if (isAwaitingObservation(reset) && !isObservationStateExpired(reset) &&
            isObserved(reset, latestSessionsByIp)) {
            expected.add(reset.monitorId);
        }
    }
    return expected.values();
}

// Collects the enabled monitors with their normalized addresses. For a monitor listed twice,
// `monitors` keeps both entries while `monitorIds` holds the id once.
EnabledMonitorSnapshot MonitorSessionResetService::enabledMonitorSnapshot(
    const std::vector<controller::MonitorResponse>& monitors) const {
    std::vector<std::string_view> addresses;
    for (const auto& monitor : monitors) {
        if (monitor.isEnabled) {
            addresses.push_back(monitor.ipAddress);
        }
    }
    nameLookup_.lookUpAhead(addresses);
    EnabledMonitorSnapshot snapshot;
    MonitorIdSet monitorIds;
    for (const auto& monitor : monitors) {
        if (!monitor.isEnabled) {
            continue;
        }
        snapshot.monitors.push_back(monitor);
        monitorIds.add(monitor.id);
        snapshot.monitorIpsById.put(monitor.id, normalizeIpAddress(monitor.ipAddress));
    }
    snapshot.monitorIds = monitorIds.values();
    return snapshot;
}

// Sorts the reset records into those that can be cleared and those whose restart must be tried
// again, without changing any store. Pending records of enabled monitors fall into neither group
// and stay as they are.
ResetObservationUpdate MonitorSessionResetService::resetObservationUpdate(
    const ResetsById& resetEntries, const EnabledMonitorSnapshot& enabledMonitorSnapshot,
    const LatestSessionsByIp& latestSessionsByIp) const {
    MonitorIdSet observedIds;
    MonitorIdSet addressChangedIds;
    MonitorIdSet expiredIds;
    const MonitorIdSet enabledIds(enabledMonitorSnapshot.monitorIds);
    const auto& monitorIpsById = enabledMonitorSnapshot.monitorIpsById;
    for (const auto& [monitorId, reset] : resetEntries) {
        if (!isAwaitingObservation(reset) || !enabledIds.contains(reset.monitorId)) {
            continue;
        }
        const bool observed = isObserved(reset, latestSessionsByIp);
        if (observed) {
            observedIds.add(reset.monitorId);
        }
        const auto monitorIp = monitorIpsById.find(reset.monitorId);
        // A record without an address counts as changed too, since no session could ever be
        // matched to it.
        const bool addressChanged =
            monitorIp != monitorIpsById.end() && (!reset.ipAddress || *reset.ipAddress != monitorIp->second);
        if (addressChanged) {
            addressChangedIds.add(reset.monitorId);
        }
        // Observation and address change take precedence over expiry, so a restart that did
        // succeed is cleared and not repeated, even when its session is seen after the timeout.
        if (!observed && !addressChanged && isObservationStateExpired(reset)) {
            expiredIds.add(reset.monitorId);
        }
    }

    MonitorIdSet clearableIds;
    // The set drops repeats, as a record can be both observed and at a changed address.
    for (const auto* ids : {&observedIds, &addressChangedIds}) {
        for (const auto monitorId : *ids) {
            clearableIds.add(monitorId);
        }
    }
    // Records of monitors that are disabled or gone from the answer, in whatever state.
    for (const auto& [monitorId, reset] : resetEntries) {
        // No state is checked here, so pending restarts of such monitors are dropped as well.
        if (!enabledIds.contains(monitorId)) {
            clearableIds.add(monitorId);
        }
    }
    ResetObservationUpdate update;
    update.clearableMonitorIds = clearableIds.values();
    update.expiredUnobservedMonitorIds = expiredIds.values();
    return update;
}

std::vector<MonitorBgpSessionSnapshot> MonitorSessionResetService::currentSessionSnapshots(
    const EnabledMonitorSnapshot& enabledMonitorSnapshot, const LatestSessionsByIp& latestSessionsByIp) {
    std::vector<MonitorBgpSessionSnapshot> snapshots;
    // One record per listed monitor: a monitor listed twice gives two equal records, both at the
    // address of the later entry; reading the file back keeps one of them.
    for (const auto& monitor : enabledMonitorSnapshot.monitors) {
        const auto& ipAddress = enabledMonitorSnapshot.monitorIpsById.at(monitor.id);
        const auto session = latestSessionsByIp.find(ipAddress);
        // A monitor without a session gets no record here; preservedSnapshotsForMissingSessions
        // decides whether its old one is carried over.
        if (session != latestSessionsByIp.end()) {
            snapshots.push_back({monitor.id, ipAddress, session->second.since});
        }
    }
    return snapshots;
}

// Carries over the last snapshot of enabled monitors whose session is absent at the moment. If a
// session from 100 disappears for a cycle and returns at 250, the kept 100 still reveals the
// reset; without it there would be nothing to compare with.
std::vector<MonitorBgpSessionSnapshot> MonitorSessionResetService::preservedSnapshotsForMissingSessions(
    const EnabledMonitorSnapshot& enabledMonitorSnapshot, const SnapshotsById& previousSnapshots,
    const std::vector<std::int64_t>& currentSnapshotMonitorIds) {
    std::vector<MonitorBgpSessionSnapshot> preserved;
    const MonitorIdSet currentIds(currentSnapshotMonitorIds);
    for (const auto monitorId : enabledMonitorSnapshot.monitorIds) {
        if (currentIds.contains(monitorId)) {
            continue;
        }
        const auto previous = previousSnapshots.find(monitorId);
        const auto monitorIp = enabledMonitorSnapshot.monitorIpsById.find(monitorId);
        // The old `since` belongs to a session at the old address, so it is dropped once the
        // monitor's address has changed.
        if (previous != previousSnapshots.end() && monitorIp != enabledMonitorSnapshot.monitorIpsById.end() &&
            previous->second.ipAddress == monitorIp->second) {
            preserved.push_back(previous->second);
        }
    }
    return preserved;
}

std::shared_ptr<const MonitorSessionResetService::SnapshotsById> MonitorSessionResetService::readPreviousSnapshots(
    const std::string& failureAction) {
    return guardedRecords(snapshotState_, log_, "monitor BGP session snapshot", failureAction);
}

std::shared_ptr<const MonitorSessionResetService::ResetsById> MonitorSessionResetService::readResetEntries(
    const std::string& failureAction) {
    return guardedRecords(resetState_, log_, "monitor BGP session reset state", failureAction);
}

std::int64_t MonitorSessionResetService::nowMillis() const {
    return clock_.nowMillis();
}

// Writes the baseline for the next cycle: current sessions first, then preserved records. Both
// come from the enabled monitors, so disabled ones drop out of the snapshot. True is returned
// after the write has succeeded, and recordObservedMonitorSessions advances the reset records on
// that condition.
bool MonitorSessionResetService::persistCurrentSnapshots(const EnabledMonitorSnapshot& enabledMonitorSnapshot,
                                                         const LatestSessionsByIp& latestSessionsByIp,
                                                         const SnapshotsById& previousSnapshots) {
    try {
        auto snapshots = currentSessionSnapshots(enabledMonitorSnapshot, latestSessionsByIp);
        MonitorIdSet currentIds;
        for (const auto& snapshot : snapshots) {
            currentIds.add(snapshot.monitorId);
        }
        const auto preserved =
            preservedSnapshotsForMissingSessions(enabledMonitorSnapshot, previousSnapshots, currentIds.values());
        snapshots.insert(snapshots.end(), preserved.begin(), preserved.end());
        snapshotState_.writeSnapshots(snapshots);
        return true;
    } catch (...) {
        log_.warn(std::current_exception(), "Failed to persist monitor BGP session snapshot");
        return false;
    }
}

// Clears finished records and then returns expired ones to pending, which makes them show up in
// pendingRestartMonitorIds again. A failure to clear does not hold back the second step.
void MonitorSessionResetService::applyResetObservationUpdate(const ResetObservationUpdate& resetObservationUpdate) {
    clearObservedResets(resetObservationUpdate.clearableMonitorIds);
    const auto& expired = resetObservationUpdate.expiredUnobservedMonitorIds;
    if (expired.empty()) {
        return;
    }
    log_.warn("Moving stale monitor BGP session resets back to pending restart. monitorIds=" +
              formatMonitorIds(expired));
    // The result can be ignored because markRestartPending logs its own failure.
    markRestartPending(expired);
}

// An empty list succeeds without calling the store.
bool MonitorSessionResetService::clearObservedResets(const std::vector<std::int64_t>& monitorIds) {
    if (monitorIds.empty()) {
        return true;
    }
    try {
        resetState_.clear(monitorIds);
        return true;
    } catch (...) {
        log_.warn(std::current_exception(),
                  "Failed to clear monitor BGP session reset state. monitorIds=" + formatMonitorIds(monitorIds));
        return false;
    }
}

}  // namespace halyard::reset
