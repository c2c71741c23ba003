/*
 * Carries monitors in the INITIALIZING stage through their bootstrap call and then restarts the
 * BIRD protocol of monitors whose session reset is pending. The two passes share state through the
 * session reset service: the first writes pending records, the second reads them back, marks them
 * in progress and records how each restart ended. The ids returned by the first pass are meant for
 * the second, which holds those monitors back, so the bootstrap pass has to run first. Restart
 * commands are further held back by the state of the BIRD service and by a grace period per
 * protocol.
 */
#include "reset/MonitorBootstrapResetService.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/InsertionOrderedSet.hpp"
#include "common/Text.hpp"
#include "reset/MonitorIds.hpp"

namespace halyard::reset {

namespace {

// Sets the keys of protocol restarts apart from other keys in the same throttle; the protocol name
// follows, as in "bird-protocol:customer_router_7_v4".
constexpr std::string_view kProtocolThrottleKeyPrefix = "bird-protocol:";

}  // namespace

// The arguments are kept by reference, so they must outlive this object.
MonitorBootstrapResetService::MonitorBootstrapResetService(controller::CheckInApiService& checkInApiService,
                                                           bird::BirdRuntimeControlService& birdRuntimeControlService,
                                                           MonitorSessionResetService& monitorSessionResetService,
                                                           host::RestartAttemptThrottle& restartAttemptThrottle,
                                                           host::ServiceSupervisor& serviceSupervisor,
                                                           const config::CollectorConfigurationProperties& properties)
    : checkInApiService_(checkInApiService),
      birdRuntimeControlService_(birdRuntimeControlService),
      monitorSessionResetService_(monitorSessionResetService),
      restartAttemptThrottle_(restartAttemptThrottle),
      serviceSupervisor_(serviceSupervisor),
      properties_(properties) {}

// Works in two sweeps over the same list: the first picks the monitors that have a rendered
// protocol and an established session, the second calls the controller for them once their pending
// records are written. The result holds just the ids whose call threw. With monitor 1 lacking a
// protocol, 2 called and 3 throwing, it is {3}, while the closing warning reports 2/3 and lists 1
// and 3.
std::vector<std::int64_t> MonitorBootstrapResetService::handleInitializingMonitorBootstrap(
    const std::vector<controller::MonitorResponse>& monitors,
    const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
    const std::vector<controller::BgpSessionPayload>& bgpSessions) {
    // Pointers into the caller's list, which must stay unchanged while this method runs. The
    // vectors below are indexed in step with this one.
    std::vector<const controller::MonitorResponse*> initializing;
    for (const auto& monitor : monitors) {
        if (monitor.isEnabled && monitor.lifecycleStage == controller::MonitorLifecycleStage::INITIALIZING) {
            initializing.push_back(&monitor);
        }
    }
    if (initializing.empty()) {
        return {};
    }
    const auto& latest = monitorSessionResetService_.cycleLatestSessionsByIp(bgpSessions);

    // Each monitor's handling ends in one of these; the failed ones are listed in handling order.
    enum class Outcome { SKIPPED, PENDING, CALLED };
    // SKIPPED is the starting value, so the early exits of the first sweep need not set it.
    std::vector<Outcome> outcomes(initializing.size(), Outcome::SKIPPED);
    // Points into the caller's name map and stays null for a skipped monitor; it is dereferenced
    // only where the outcome is PENDING.
    std::vector<const std::string*> protocolNames(initializing.size(), nullptr);
    std::vector<std::int64_t> pendingIds;
    for (std::size_t i = 0; i < initializing.size(); ++i) {
        const auto* monitor = initializing[i];
        const auto id = std::to_string(monitor->id);
        const std::string* protocolName = birdProtocolNamesByMonitorId.find(monitor->id);
        if (protocolName == nullptr) {
            log_.warn("Skipping bootstrap for initializing monitor without rendered BIRD protocol. monitorId=" + id);
            continue;
        }
        // The sessions are looked up by address, so the monitor's address is normalised before the
        // search.
        const auto ipAddress = monitorSessionResetService_.normalizeIpAddress(monitor->ipAddress);
        const auto session = latest.find(ipAddress);
        // A monitor with no session and one whose session is in another state are both passed
        // over, and no pending record is requested for either.
        if (session == latest.end() || session->second.state != controller::BgpSessionState::ESTABLISHED) {
            const std::string sessionState =
                session == latest.end() ? "missing" : std::string(controller::toName(session->second.state));
            log_.info("Skipping bootstrap for initializing monitor without established BGP session. monitorId=" + id +
                      " monitorIpAddress=" + ipAddress + " sessionState=" + sessionState +
                      " protocolName=" + *protocolName);
            continue;
        }
        outcomes[i] = Outcome::PENDING;
        protocolNames[i] = protocolName;
        pendingIds.push_back(monitor->id);
    }

    // The pending records come first, all in one write: a monitor that the controller has moved
    // on must never be left without its protocol restart.
    const bool persisted = pendingIds.empty() || monitorSessionResetService_.markEachRestartPending(pendingIds);
    // Holds an id once even if the answer lists the monitor twice. One failed call is enough to
    // put the id here, also when the other call for it succeeded.
    common::InsertionOrderedSet<std::int64_t> bootstrapCallFailedIds;
    for (std::size_t i = 0; i < initializing.size(); ++i) {
        if (outcomes[i] != Outcome::PENDING) {
            continue;
        }
        const auto* monitor = initializing[i];
        const auto id = std::to_string(monitor->id);
        if (!persisted) {
            outcomes[i] = Outcome::SKIPPED;
            log_.warn(
                "Skipping bootstrap for monitor because BGP session reset state could not be persisted. monitorId=" +
                id + " protocolName=" + *protocolNames[i]);
            continue;
        }
        // Caught per monitor, so one failing call does not keep the rest from being tried. The
        // outcome then stays PENDING, which the count below treats as not bootstrapped.
        try {
            checkInApiService_.bootstrapMonitor(monitor->id);
            outcomes[i] = Outcome::CALLED;
        } catch (...) {
            bootstrapCallFailedIds.add(monitor->id);
            log_.error(std::current_exception(), "Failed to transition monitorId=" + id +
                                                     " from INITIALIZING to BOOTSTRAPPING; retaining pending BIRD "
                                                     "protocol restart for a later refresh");
        }
    }

    std::vector<std::int64_t> failedIds;  // every monitor not bootstrapped, in handling order
    for (std::size_t i = 0; i < initializing.size(); ++i) {
        if (outcomes[i] != Outcome::CALLED) {
            failedIds.push_back(initializing[i]->id);
        }
    }
    if (!failedIds.empty()) {
        log_.warn("Failed to bootstrap " + std::to_string(failedIds.size()) + "/" +
                  std::to_string(initializing.size()) +
                  " initializing monitors; failedMonitorIds=" + formatMonitorIds(failedIds));
    }
    return bootstrapCallFailedIds.values();
}

// Narrows the pending ids step by step: those whose bootstrap call failed wait, those with no
// protocol name are cleared, and the rest go on to be restarted if BIRD is active. An id that
// drops out after the clearing step and before being marked keeps its pending record for a later
// run.
void MonitorBootstrapResetService::handleBirdProtocolRestartRuntime(
    const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
    const render::ProtocolNamesByMonitorId& protocolNamesLeftOutForAddress,
    const common::InsertionOrderedMap<std::int64_t, std::string>& monitorIpsById,
    const std::vector<std::int64_t>& bootstrapCallFailedMonitorIds) {
    try {
        const auto pendingIds = monitorSessionResetService_.pendingRestartMonitorIds();
        // No answer and an empty list both end the pass here.
        if (!pendingIds || pendingIds->empty()) {
            return;
        }
        std::vector<std::int64_t> deferredIds;
        std::vector<std::int64_t> eligibleIds;
        // Indexed: with the controller away, every initializing monitor's call may have failed.
        const common::InsertionOrderedSet<std::int64_t> bootstrapCallFailed(bootstrapCallFailedMonitorIds);
        for (const auto monitorId : *pendingIds) {
            if (bootstrapCallFailed.contains(monitorId)) {
                deferredIds.push_back(monitorId);
            } else {
                eligibleIds.push_back(monitorId);
            }
        }
        if (!deferredIds.empty()) {
            log_.warn(
                "Deferring pending monitor BGP session resets until a later refresh because bootstrap call failed. "
                "monitorIds=" +
                formatMonitorIds(deferredIds));
        }
        if (eligibleIds.empty()) {
            return;
        }

        std::vector<std::int64_t> withoutProtocolIds;
        std::vector<std::int64_t> withProtocolIds;
        for (const auto monitorId : eligibleIds) {
            // A monitor left out of the configuration for its address still counts as having a
            // protocol. Otherwise its pending record would be cleared below and the restart
            // forgotten by the time the address is usable again.
            const bool hasProtocol =
                birdProtocolNamesByMonitorId.contains(monitorId) || protocolNamesLeftOutForAddress.contains(monitorId);
            (hasProtocol ? withProtocolIds : withoutProtocolIds).push_back(monitorId);
        }
        if (!withoutProtocolIds.empty()) {
            log_.warn("Clearing pending monitor BGP session resets without rendered BIRD protocols. monitorIds=" +
                      formatMonitorIds(withoutProtocolIds));
            monitorSessionResetService_.clearMonitorResetState(withoutProtocolIds);
        }
        const auto protocols =
            resolveRestartProtocols(withProtocolIds, birdProtocolNamesByMonitorId, protocolNamesLeftOutForAddress);
        if (protocols.empty()) {
            return;
        }

        const auto& birdService = properties_.supervisor.birdServiceName;
        // Tested before anything is marked or counted, so an inactive service costs no monitor its
        // pending record or its grace period.
        if (!serviceSupervisor_.isActive(birdService)) {
            log_.warn("Skipping reset for monitor BGP session; BIRD service is not active. birdService=" + birdService +
                      " monitorIds=" + formatMonitorIds(eligibleIds));
            return;
        }

        restartBirdProtocolsIfAllowed(protocols, birdProtocolNamesByMonitorId, monitorIpsById);
    } catch (...) {
        // Nothing thrown in this pass reaches the caller. Steps finished before the exception,
        // such as cleared records or restarts already run, are not undone.
        log_.error(std::current_exception(), "Failed to reset requested monitor BGP session protocols");
    }
}

// The rendered name wins; the left-out name is used only when there is none. A left-out name never
// reaches a restart command, as the next step skips such monitors, but it lets the warning there
// name the protocol.
common::InsertionOrderedMap<std::int64_t, std::string> MonitorBootstrapResetService::resolveRestartProtocols(
    const std::vector<std::int64_t>& monitorIds, const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
    const render::ProtocolNamesByMonitorId& protocolNamesLeftOutForAddress) {
    common::InsertionOrderedMap<std::int64_t, std::string> protocols;
    for (const auto monitorId : monitorIds) {
        const std::string* protocolName = birdProtocolNamesByMonitorId.find(monitorId);
        if (protocolName == nullptr) {
            protocolName = protocolNamesLeftOutForAddress.find(monitorId);
        }
        if (protocolName != nullptr) {
            protocols.put(monitorId, *protocolName);
        }
    }
    return protocols;
}

void MonitorBootstrapResetService::restartBirdProtocolsIfAllowed(
    const common::InsertionOrderedMap<std::int64_t, std::string>& protocols,
    const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
    const common::InsertionOrderedMap<std::int64_t, std::string>& monitorIpsById) {
    // The reset file is written once for all in-progress marks before the first command and once
    // for all outcomes after the last, so many restarts cost two writes, not two each; each
    // monitor's mark still precedes its command, and its attempt is counted before it runs.
    struct Restart {
        std::int64_t monitorId = 0;
        std::string protocolName;
        std::string throttleKey;
    };
    // Filled in step with the marks: entry i of both belongs to the same monitor, and the results
    // of the marking are read by that index.
    std::vector<Restart> due;
    std::vector<std::pair<std::int64_t, std::string>> marks;
    for (const auto& [monitorId, protocolName] : protocols) {
        const auto monitorIp = monitorIpsById.find(monitorId);
        // An id without an address and an address of blanks both become the empty string, so the
        // one test below covers them.
        std::string ipAddress = monitorIp == monitorIpsById.end() ? std::string() : common::trimmed(monitorIp->second);
        // A monitor left out of the configuration for its address has no session to restart
        // until its address can be written again.
        if (ipAddress.empty() || !birdProtocolNamesByMonitorId.contains(monitorId)) {
            log_.warn("Skipping reset for monitor BGP session without monitor IP address. monitorId=" +
                      std::to_string(monitorId) + " protocolName=" + protocolName);
            continue;
        }
        std::string key = std::string(kProtocolThrottleKeyPrefix) + protocolName;
        // This only asks; the attempt is recorded just before the command, so a monitor dropped in
        // between does not use up its grace period.
        if (!restartAttemptThrottle_.shouldAttemptRestart(key)) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::seconds>(restartAttemptThrottle_.remainingGracePeriod(key));
            // The cast to seconds cuts off fractions: 400 ms left becomes 0 and is reported as 1s,
            // while 12.9 s is reported as 12s.
            const auto seconds = std::max<std::chrono::seconds::rep>(remaining.count(), 1);
            log_.warn("Skipping reset for monitor BGP session (" + protocolName +
                      "); reset grace period still active for " + std::to_string(seconds) + "s");
            continue;
        }
        due.push_back({monitorId, protocolName, std::move(key)});
        marks.emplace_back(monitorId, std::move(ipAddress));
    }
    if (due.empty()) {
        return;
    }

    const auto marked = monitorSessionResetService_.markRestartsInProgress(marks);
    std::vector<Restart> started;
    for (std::size_t i = 0; i < due.size(); ++i) {
        // Without a stored mark the command is not run, and no attempt is counted.
        if (!marked[i]) {
            log_.warn("Skipping reset for monitor BGP session (" + due[i].protocolName +
                      "); reset state could not be persisted. monitorId=" + std::to_string(due[i].monitorId));
            continue;
        }
        started.push_back(std::move(due[i]));
    }

    std::vector<std::int64_t> completedIds;
    std::vector<std::string> completedProtocols;
    std::vector<std::int64_t> failedIds;
    for (const auto& restart : started) {
        const auto id = std::to_string(restart.monitorId);
        // Counted from now, before the command runs: a restart that fails is not tried again
        // before the grace period has passed.
        restartAttemptThrottle_.recordRestartAttempt(restart.throttleKey);
        log_.info("Triggering reset for monitor BGP session (" + restart.protocolName + ")");
        // Caught per restart, so the remaining protocols still get their command after one fails.
        try {
            birdRuntimeControlService_.restartProtocol(restart.protocolName);
        } catch (...) {
            failedIds.push_back(restart.monitorId);
            log_.error(std::current_exception(), "Failed to reset monitor BGP session. monitorId=" + id +
                                                     " protocolName=" + restart.protocolName);
            continue;
        }
        // The id and the name are added together, so one index serves both lists and the recorded
        // results below.
        completedIds.push_back(restart.monitorId);
        completedProtocols.push_back(restart.protocolName);
    }

    // Failed restarts go back to pending; a record that cannot be marked completed stays in
    // progress, which the observation treats alike. The lines of each completed restart follow
    // what became of its record.
    const auto recorded = monitorSessionResetService_.markRestartsFinished(completedIds, failedIds);
    for (std::size_t i = 0; i < completedIds.size(); ++i) {
        const auto id = std::to_string(completedIds[i]);
        const auto& protocolName = completedProtocols[i];
        // The warning does not replace the two lines after it: the command did run, whatever
        // became of its record.
        if (!recorded[i]) {
            log_.warn("Completed reset for monitor BGP session (" + protocolName +
                      "), but reset state could not be marked completed. monitorId=" + id);
        }
        log_.info("Completed reset for monitor BGP session (" + protocolName + ")");
        log_.info("Retaining monitor BGP session reset state until the restarted session is observed. monitorId=" + id +
                  " protocolName=" + protocolName);
    }
}

}  // namespace halyard::reset
