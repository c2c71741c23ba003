/*
 * Runs one reconcile cycle: it reports BIRD's sessions to the controller, turns the answer into
 * three configuration files and brings the services in line with them. Up to the last file write
 * the cycle is a chain, and a stage without a result ends it; the runtime steps after that stand
 * alone. What links one cycle to the next is the applied state, a hash per target of the
 * configuration last taken as applied. Through it, an apply that was throttled or failed is
 * noticed again later, even when the file itself no longer changes. When the controller disables
 * the agent or the collector, the services are stopped and no file is written.
 */
#include "reconcile/CollectorConfigurationOrchestrator.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/Errors.hpp"
#include "common/Hashing.hpp"
#include "common/InsertionOrderedMap.hpp"
#include "common/Text.hpp"
#include "controller/CheckInRequest.hpp"
#include "reset/MonitorIds.hpp"
#include "state/RuntimeConfigApplied.hpp"

namespace halyard::reconcile {

using state::FileWriteResult;
using state::RuntimeConfigTarget;

namespace {

constexpr const char* kBmpCollectorLabel = "BMP collector service";
constexpr const char* kBirdLabel = "BIRD service";
constexpr const char* kBirdLgLabel = "bird-lg service";

// Linear search over the few targets. A target without an entry is a programming error and throws,
// so the list built in refreshConfigurations must name each target that a runtime handler asks
// for.
const std::string& hashOf(const CollectorConfigurationOrchestrator::TargetHashes& hashes, RuntimeConfigTarget target) {
    for (const auto& [candidate, hash] : hashes) {
        if (candidate == target) {
            return hash;
        }
    }
    throw common::IllegalStateError("No hash for runtime config target " + std::string(state::toName(target)));
}

}  // namespace

// hostNameResolver may be null; refreshConfigurations then runs without a host name cycle.
CollectorConfigurationOrchestrator::CollectorConfigurationOrchestrator(
    controller::CheckInApiService& checkInApiService, const controller::CheckInMapper& checkInMapper,
    const host::PrimaryIpv4Resolver& primaryIpv4Resolver, bird::LocRibIpResolver& locRibIpResolver,
    render::TemplateRenderingService& templateRenderingService, const state::ConfigFileWriter& configFileWriter,
    bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService,
    bird::BirdRuntimeControlService& birdRuntimeControlService,
    reset::MonitorSessionResetService& monitorSessionResetService,
    reset::MonitorBootstrapResetService& monitorBootstrapResetService,
    const state::RuntimeConfigAppliedState& runtimeConfigAppliedState,
    host::RestartAttemptThrottle& restartAttemptThrottle, host::ServiceSupervisor& serviceSupervisor,
    controller::IdentityService& identityService, const config::CollectorConfigurationProperties& properties,
    host::HostNameResolver* hostNameResolver)
    : checkInApiService_(checkInApiService),
      checkInMapper_(checkInMapper),
      primaryIpv4Resolver_(primaryIpv4Resolver),
      locRibIpResolver_(locRibIpResolver),
      templateRenderingService_(templateRenderingService),
      configFileWriter_(configFileWriter),
      birdConfigFilePermissionsService_(birdConfigFilePermissionsService),
      birdRuntimeControlService_(birdRuntimeControlService),
      monitorSessionResetService_(monitorSessionResetService),
      monitorBootstrapResetService_(monitorBootstrapResetService),
      runtimeConfigAppliedState_(runtimeConfigAppliedState),
      restartAttemptThrottle_(restartAttemptThrottle),
      serviceSupervisor_(serviceSupervisor),
      identityService_(identityService),
      properties_(properties),
      hostNameResolver_(hostNameResolver) {}

// The description is placed inside the sentence, so stages are named by what they do: "because
// render runtime configuration templates failed". The summary goes on the line itself and the full
// error follows as its trace.
void CollectorConfigurationOrchestrator::logStageFailure(std::string_view stageDescription,
                                                         const std::exception_ptr& error) {
    log_.error(error, "Skipping configuration refresh because " + std::string(stageDescription) +
                          " failed: " + common::summarizeThrowable(error));
}

// The order of the stages matters: each one uses results of those before it, and nothing is
// written to the configuration files until the answer has been mapped and all templates have been
// rendered. An early return leaves the remaining work to a later call.
void CollectorConfigurationOrchestrator::refreshConfigurations() {
    // The two monitor state files are read once for the whole cycle (and again only after a
    // failed write), however many steps consult them.
    const auto heldStateFiles = monitorSessionResetService_.holdStateFilesForCycle();
    // An optional, so that the cycle object exists only when there is a resolver, yet lives until
    // this function returns rather than ending with the if block.
    std::optional<host::HostNameResolver::Cycle> hostNames;
    if (hostNameResolver_ != nullptr) {
        hostNames.emplace(*hostNameResolver_);
    }
    // Done at the start of the cycle, ahead of the getCredentials call further down.
    if (!runRefreshStage("invalidate agent credentials", [&] { identityService_.invalidateCredentials(); })) {
        return;
    }
    // A BIRD that is down or cannot be queried does not end the cycle: the list is then empty and
    // the check-in still takes place.
    const auto liveSessions = collectBirdSessions();
    // From here on the returned list is used instead of liveSessions: the check-in, the
    // observation record and the bootstrap handling must all see the same sessions.
    const auto reportedSessions = runRefreshStage("mark unexpected monitor session resets", [&] {
        return monitorSessionResetService_.markUnexpectedMonitorSessionResets(liveSessions);
    });
    if (!reportedSessions) {
        return;
    }

    // Not wrapped as a stage: the call is given the logger, and an empty response ends the cycle
    // here without a further line.
    auto response = checkInApiService_.performCheckIn(controller::CheckInRequest{*reportedSessions},
                                                      properties_.proxy.baseUrl, log_);
    if (!response) {
        return;
    }
    // Must come before the loop below, which empties the monitors of the response. After that loop
    // only the agent part of the response is read.
    const auto snapshot =
        runRefreshStage("map controller check-in response", [&] { return checkInMapper_.fromGrpc(*response); });
    if (!snapshot) {
        return;
    }
    // The mapping refuses an answer with an empty monitor entry, so every entry is present here.
    // The snapshot is made, so the answer's monitors are moved out rather than copied: at a large
    // fleet they are megabytes, held for the rest of the cycle.
    std::vector<controller::MonitorResponse> monitors;
    std::vector<std::int64_t> allMonitorIds;
    monitors.reserve(response->monitors.size());
    allMonitorIds.reserve(response->monitors.size());
    for (auto& monitor : response->monitors) {
        // The id is read before the move, while the monitor is still intact.
        allMonitorIds.push_back(monitor->id);
        monitors.push_back(std::move(*monitor));
    }
    // These ids come from the snapshot and the full list from the raw answer, so the log line
    // shows which monitors the mapping left out as not enabled.
    std::vector<std::int64_t> enabledMonitorIds;
    for (const auto& monitor : snapshot->enabledMonitors()) {
        enabledMonitorIds.push_back(monitor.monitorId);
    }
    log_.info("Controller check-in returned {} monitors. enabledMonitorIds={} allMonitorIds={}", monitors.size(),
              reset::formatMonitorIds(enabledMonitorIds), reset::formatMonitorIds(allMonitorIds));

    // Either flag alone is enough to stop the services. The check comes before sessions are
    // recorded or files written, so a disabled collector keeps its last configuration on disk.
    if (!snapshot->agentEnabled || !snapshot->collectorEnabled) {
        stopCollectorRuntimeServices(snapshot->agentEnabled, snapshot->collectorEnabled);
        return;
    }
    if (!runRefreshStage("record observed monitor sessions", [&] {
            monitorSessionResetService_.recordObservedMonitorSessions(monitors, *reportedSessions);
        })) {
        return;
    }

    // A missing private address becomes an empty string; it is used only as input to the bird-lg
    // address lookup below.
    const std::string agentPrivateIp = response->agent.privateIpAddress.value_or("");
    const auto basicAuth =
        runRefreshStage("load agent credentials", [&] { return identityService_.getCredentials().toConfigValue(); });
    if (!basicAuth) {
        return;
    }
    const auto primaryIpv4 =
        runRefreshStage("resolve primary IPv4 address", [&] { return primaryIpv4Resolver_.resolvePrimaryIpv4(); });
    if (!primaryIpv4) {
        return;
    }
    // The renderer needs a local address even when bird-lg is off, so the primary IPv4 address is
    // the default and is replaced only when bird-lg is enabled.
    std::string locRibLocalIp = *primaryIpv4;
    if (properties_.bird.lgEnabled) {
        auto resolved = runRefreshStage("resolve bird-lg local IP address",
                                        [&] { return locRibIpResolver_.resolveLocRibIp(agentPrivateIp); });
        if (!resolved) {
            return;
        }
        locRibLocalIp = *resolved;
    }
    // All three texts are produced in one step before the first write, so a template that fails
    // leaves every file as it was.
    const auto rendered = runRefreshStage("render runtime configuration templates", [&] {
        return templateRenderingService_.render(*snapshot, *primaryIpv4, locRibLocalIp, *basicAuth);
    });
    if (!rendered) {
        return;
    }
    // Needs the protocol names that rendering produced, and runs before the new files are written.
    // The monitor ids it returns are kept for the protocol restart step at the end of the cycle.
    const auto bootstrapCallFailedMonitorIds = runRefreshStage("handle initializing monitor bootstrap", [&] {
        return monitorBootstrapResetService_.handleInitializingMonitorBootstrap(
            monitors, rendered->birdProtocolNamesByMonitorId, *reportedSessions);
    });
    if (!bootstrapCallFailedMonitorIds) {
        return;
    }

    const auto& files = properties_.files;
    // The three writes are not one transaction: when a later one fails, the earlier files are
    // already new but no service has been told. If the next cycle then finds such a file
    // UNCHANGED, its recorded hash is still the old one, and shouldApplyRuntimeConfig asks for the
    // apply that was missed.
    const auto ribInResult = runRefreshStage("write BIRD rib-in config to " + files.ribInPath, [&] {
        return configFileWriter_.writeIfDifferent(files.ribInPath, rendered->ribInConfig);
    });
    if (!ribInResult) {
        return;
    }
    // Written whether or not bird-lg is enabled; the setting only decides whether its permissions
    // and its service are looked after.
    const auto locRibResult = runRefreshStage("write BIRD looking-glass config to " + files.locRibPath, [&] {
        return configFileWriter_.writeIfDifferent(files.locRibPath, rendered->locRibConfig);
    });
    if (!locRibResult) {
        return;
    }
    const auto bmpCollectorResult = runRefreshStage("write BMP collector config to " + files.bmpCollectorPath, [&] {
        return configFileWriter_.writeIfDifferent(files.bmpCollectorPath, rendered->gobmpConfig);
    });
    if (!bmpCollectorResult) {
        return;
    }

    // From here on nothing ends the cycle early: every step catches and logs its own failures.
    const TargetHashes runtimeConfigHashes = {
        {RuntimeConfigTarget::BIRD_RIB_IN, sha256(rendered->ribInConfig)},
        {RuntimeConfigTarget::BIRD_LG, sha256(rendered->locRibConfig)},
        {RuntimeConfigTarget::BMP_COLLECTOR, sha256(rendered->gobmpConfig)},
    };
    // Holds the same targets as the hashes above, because the initialization looks up a hash for
    // each unchanged result.
    const TargetWriteResults runtimeConfigWriteResults = {
        {RuntimeConfigTarget::BIRD_RIB_IN, *ribInResult},
        {RuntimeConfigTarget::BIRD_LG, *locRibResult},
        {RuntimeConfigTarget::BMP_COLLECTOR, *bmpCollectorResult},
    };
    // Initialization comes before both reads, so that a state created just now is seen by them.
    // The hashes are then read once, before any handler marks a target as applied.
    initializeRuntimeConfigAppliedStateIfMissing(runtimeConfigHashes, runtimeConfigWriteResults);
    const auto appliedRuntimeConfigHashes = readAppliedRuntimeConfigHashes();
    const bool stateExists = runtimeConfigAppliedStateExists();
    // Ahead of the runtime handlers, so that ownership and mode have been dealt with before a
    // service is started or told to load its file.
    reconcileBirdConfigFilePermissions();

    handleBmpCollectorRuntime(*bmpCollectorResult, runtimeConfigHashes, appliedRuntimeConfigHashes, stateExists);
    handleBirdRuntime(*ribInResult, runtimeConfigHashes, appliedRuntimeConfigHashes, stateExists);
    if (properties_.bird.lgEnabled) {
        handleBirdLgRuntime(*locRibResult, runtimeConfigHashes, appliedRuntimeConfigHashes, stateExists);
    }

    common::InsertionOrderedMap<std::int64_t, std::string> monitorIpsById;
    for (const auto& monitor : monitors) {
        monitorIpsById.put(monitor.id, monitor.ipAddress);
    }
    // Comes after handleBirdRuntime, which has by then had its chance to start BIRD or load the
    // new file that defines these protocols.
    monitorBootstrapResetService_.handleBirdProtocolRestartRuntime(rendered->birdProtocolNamesByMonitorId,
                                                                   monitorIpsById, *bootstrapCallFailedMonitorIds);

    // The doubled braces print as single ones. The results are those of the file writes only, so
    // this line also appears when a service could not be started or a load was refused.
    log_.info(
        "Config refresh completed for agentId={}, collectorId={}, results={{ribIn={}, locRib={}, bmpCollector={}}}",
        snapshot->agentId, snapshot->collector.collectorId, state::toName(*ribInResult), state::toName(*locRibResult),
        state::toName(*bmpCollectorResult));
}

// An empty list can mean that BIRD is inactive, that the query failed or that there are no
// sessions. The caller cannot tell these apart; only the log does. The service is checked first so
// that an inactive BIRD is an ordinary info line and not an error.
std::vector<controller::BgpSessionPayload> CollectorConfigurationOrchestrator::collectBirdSessions() {
    try {
        const auto& serviceName = properties_.supervisor.birdServiceName;
        if (!serviceSupervisor_.isActive(serviceName)) {
            log_.info("BIRD service (" + serviceName + ") is not active; reporting empty BGP sessions");
            return {};
        }
        return birdRuntimeControlService_.collectSessions();
    } catch (...) {
        log_.error(std::current_exception(), "Failed to determine BIRD service status; reporting empty BGP sessions");
        return {};
    }
}

std::string CollectorConfigurationOrchestrator::sha256(std::string_view text) {
    return common::sha256Hex(text);
}

// Offers only the UNCHANGED targets as already applied. A file written in this cycle has not
// reached its service yet: recording its hash now would make a failed load look finished. If only
// rib-in changed, the other two targets are offered, and rib-in gets its entry from
// markRuntimeConfigApplied once the load or start has worked.
void CollectorConfigurationOrchestrator::initializeRuntimeConfigAppliedStateIfMissing(
    const TargetHashes& runtimeConfigHashes, const TargetWriteResults& runtimeConfigWriteResults) {
    try {
        std::vector<state::RuntimeConfigApplied> unchanged;
        for (const auto& [target, result] : runtimeConfigWriteResults) {
            if (result == FileWriteResult::UNCHANGED) {
                unchanged.push_back(state::RuntimeConfigApplied{target, hashOf(runtimeConfigHashes, target)});
            }
        }
        runtimeConfigAppliedState_.initializeIfMissing(unchanged);
    } catch (...) {
        log_.error(std::current_exception(), "Failed to initialize runtime config applied state");
    }
}

// No value means that the state could not be read, which is not the same as an empty map:
// shouldApplyRuntimeConfig leaves unchanged files alone in the first case, but may apply them in
// the second.
std::optional<CollectorConfigurationOrchestrator::AppliedHashes>
CollectorConfigurationOrchestrator::readAppliedRuntimeConfigHashes() {
    try {
        AppliedHashes hashes;
        for (const auto& [target, applied] : runtimeConfigAppliedState_.readAppliedConfigs()) {
            hashes[target] = applied.configHash;
        }
        return hashes;
    } catch (...) {
        log_.error(std::current_exception(),
                   "Failed to read runtime config applied state; only current-cycle config changes will be applied");
        return std::nullopt;
    }
}

// A failed check counts as "does not exist", the cautious answer: an unchanged target without a
// recorded hash is then not applied.
bool CollectorConfigurationOrchestrator::runtimeConfigAppliedStateExists() {
    try {
        return runtimeConfigAppliedState_.stateFileExists();
    } catch (...) {
        log_.error(std::current_exception(), "Failed to determine whether runtime config applied state exists");
        return false;
    }
}

// A failure is logged and the cycle goes on to the services with the permissions as they are.
void CollectorConfigurationOrchestrator::reconcileBirdConfigFilePermissions() {
    try {
        birdConfigFilePermissionsService_.applyPermissionsFromEnv(
            properties_.files.ribInPath, birdConfigFilePermissionsService_.envvarsPath(), "bird");
        if (properties_.bird.lgEnabled) {
            birdConfigFilePermissionsService_.applyPermissionsFromEnv(
                properties_.files.locRibPath, birdConfigFilePermissionsService_.envvarsLgPath(), "bird-lg");
        }
    } catch (...) {
        log_.error(std::current_exception(), "Failed to reconcile BIRD config file ownership and mode");
    }
}

// Decides whether a running service must take up its configuration; the tests go from the
// strongest evidence to the weakest. For an UNCHANGED file with current hash B, a recorded A gives
// true (an earlier apply did not complete), a recorded B gives false, and an unreadable state
// gives false.
bool CollectorConfigurationOrchestrator::shouldApplyRuntimeConfig(
    RuntimeConfigTarget target, const std::string& configHash, FileWriteResult writeResult,
    const std::optional<AppliedHashes>& appliedRuntimeConfigHashes, bool runtimeConfigAppliedStateExists) {
    // A file that changed in this cycle is applied whatever the state says, so a broken state file
    // cannot hold back new configuration.
    if (writeResult != FileWriteResult::UNCHANGED) {
        return true;
    }
    // Without this, an unreadable state would make the services reload or restart in every cycle.
    if (!appliedRuntimeConfigHashes) {
        return false;
    }
    auto recorded = appliedRuntimeConfigHashes->find(target);
    if (recorded == appliedRuntimeConfigHashes->end()) {
        // An existing state without this target means that its last change was never confirmed as
        // applied, so it is applied now. With no state at all there is nothing to show that the
        // running service is behind.
        return runtimeConfigAppliedStateExists;
    }
    return recorded->second != configHash;
}

// The collector takes up new configuration by a restart, where the BIRD instances load it while
// running. An active collector with nothing to apply is left alone; an inactive one is started
// even when its file has not changed.
void CollectorConfigurationOrchestrator::handleBmpCollectorRuntime(
    FileWriteResult bmpCollectorResult, const TargetHashes& runtimeConfigHashes,
    const std::optional<AppliedHashes>& appliedRuntimeConfigHashes, bool runtimeConfigAppliedStateExists) {
    const auto& configHash = hashOf(runtimeConfigHashes, RuntimeConfigTarget::BMP_COLLECTOR);
    const bool apply = shouldApplyRuntimeConfig(RuntimeConfigTarget::BMP_COLLECTOR, configHash, bmpCollectorResult,
                                                appliedRuntimeConfigHashes, runtimeConfigAppliedStateExists);
    try {
        const auto& serviceName = properties_.supervisor.bmpCollectorServiceName;
        if (serviceSupervisor_.isActive(serviceName)) {
            // The hash is marked only after the restart call has returned. When the throttle
            // refuses or the restart throws, the old entry stays and a later cycle tries again.
            if (apply && restartServiceIfAllowed(serviceName, kBmpCollectorLabel)) {
                markRuntimeConfigApplied(RuntimeConfigTarget::BMP_COLLECTOR, configHash);
            }
        } else if (startServiceIfAllowed(serviceName, kBmpCollectorLabel)) {
            // A start counts as applying the file now on disk, so the next cycle does not restart
            // the service for the same content.
            markRuntimeConfigApplied(RuntimeConfigTarget::BMP_COLLECTOR, configHash);
        }
    } catch (...) {
        log_.error(std::current_exception(), "Failed to supervise BMP collector service");
    }
}

// Binds the main BIRD instance to the shared handler; the target, service name and commands must
// all belong to the same instance, or the hash of one would be recorded for the other.
void CollectorConfigurationOrchestrator::handleBirdRuntime(
    FileWriteResult ribInResult, const TargetHashes& runtimeConfigHashes,
    const std::optional<AppliedHashes>& appliedRuntimeConfigHashes, bool runtimeConfigAppliedStateExists) {
    handleBirdInstanceRuntime(
        {RuntimeConfigTarget::BIRD_RIB_IN, properties_.supervisor.birdServiceName, kBirdLabel,
         "Failed to supervise BIRD service", [this] { return birdRuntimeControlService_.validateConfiguration(); },
         [this] { birdRuntimeControlService_.loadConfiguration(); }},
        ribInResult, runtimeConfigHashes, appliedRuntimeConfigHashes, runtimeConfigAppliedStateExists);
}

// The bird-lg counterpart, with its own validate and load commands; called only when bird-lg is
// enabled.
void CollectorConfigurationOrchestrator::handleBirdLgRuntime(
    FileWriteResult locRibResult, const TargetHashes& runtimeConfigHashes,
    const std::optional<AppliedHashes>& appliedRuntimeConfigHashes, bool runtimeConfigAppliedStateExists) {
    handleBirdInstanceRuntime(
        {RuntimeConfigTarget::BIRD_LG, properties_.supervisor.birdLgServiceName, kBirdLgLabel,
         "Failed to supervise bird-lg service", [this] { return birdRuntimeControlService_.validateLgConfiguration(); },
         [this] { birdRuntimeControlService_.loadLgConfiguration(); }},
        locRibResult, runtimeConfigHashes, appliedRuntimeConfigHashes, runtimeConfigAppliedStateExists);
}

// An inactive instance is started, subject to the throttle and without the validation step. An
// active one is never restarted here: it loads the new file after validation, and since that path
// does not go through the throttle, a changed configuration is loaded without waiting for a grace
// period.
void CollectorConfigurationOrchestrator::handleBirdInstanceRuntime(
    const BirdInstance& instance, FileWriteResult writeResult, const TargetHashes& runtimeConfigHashes,
    const std::optional<AppliedHashes>& appliedRuntimeConfigHashes, bool runtimeConfigAppliedStateExists) {
    const auto& configHash = hashOf(runtimeConfigHashes, instance.target);
    const bool apply = shouldApplyRuntimeConfig(instance.target, configHash, writeResult, appliedRuntimeConfigHashes,
                                                runtimeConfigAppliedStateExists);
    try {
        if (!serviceSupervisor_.isActive(instance.serviceName)) {
            if (startServiceIfAllowed(instance.serviceName, instance.serviceLabel)) {
                markRuntimeConfigApplied(instance.target, configHash);
            }
        } else if (apply && loadBirdConfigurationIfValid(instance.serviceLabel, instance.validateConfiguration,
                                                         instance.loadConfiguration)) {
            // Reached only when validation passed and the load did not throw. A rejected file
            // stays unmarked, so it is validated again, and the error logged again, in later
            // cycles until it is accepted or replaced.
            markRuntimeConfigApplied(instance.target, configHash);
        }
    } catch (...) {
        log_.error(std::current_exception(), instance.failureLine);
    }
}

// Returns false only for a configuration that fails validation; the running instance then keeps
// what it has. A failing load is reported by an exception, which passes through to the handler's
// catch and so also prevents the mark.
bool CollectorConfigurationOrchestrator::loadBirdConfigurationIfValid(
    const std::string& serviceLabel, const std::function<host::CommandResult()>& validateConfiguration,
    const std::function<void()>& loadConfiguration) {
    const auto check = validateConfiguration();
    if (check.exitCode != 0) {
        // Standard error is preferred for the details; standard output is used when it is blank,
        // so that the log line does not lose the reason.
        const auto& output = common::isBlank(check.stderrText) ? check.stdoutText : check.stderrText;
        log_.error(serviceLabel +
                   " configuration validation failed; skipping config load. details=" + common::trimmed(output));
        return false;
    }
    loadConfiguration();
    return true;
}

// False means that the throttle held the attempt back; a start command that fails throws instead.
// The same holds for restartServiceIfAllowed.
bool CollectorConfigurationOrchestrator::startServiceIfAllowed(const std::string& serviceName,
                                                               const std::string& serviceLabel) {
    return attemptServiceIfAllowed(serviceName, serviceLabel, false);
}

bool CollectorConfigurationOrchestrator::restartServiceIfAllowed(const std::string& serviceName,
                                                                 const std::string& serviceLabel) {
    return attemptServiceIfAllowed(serviceName, serviceLabel, true);
}

// Starts and restarts share one grace period per service name, so a service started a moment ago
// is not restarted until that period has passed, even when its configuration changes meanwhile.
bool CollectorConfigurationOrchestrator::attemptServiceIfAllowed(const std::string& serviceName,
                                                                 const std::string& serviceLabel, bool restart) {
    const std::string verb = restart ? "restart" : "start";
    const std::string subject = serviceLabel + " (" + serviceName + ")";
    if (!restartAttemptThrottle_.shouldAttemptRestart(serviceName)) {
        auto remaining =
            std::chrono::duration_cast<std::chrono::seconds>(restartAttemptThrottle_.remainingGracePeriod(serviceName))
                .count();
        // The cast to seconds cuts off fractions: with 400 ms left it gives 0, which is raised to
        // 1 so that the line does not claim a grace period of 0s is still active.
        log_.warn("Skipping {} for {}; restart grace period still active for {}s", verb, subject,
                  std::max<std::int64_t>(1, remaining));
        return false;
    }
    // Recorded first, so that a command that then fails still uses up the grace period.
    restartAttemptThrottle_.recordRestartAttempt(serviceName);
    log_.info("Triggering " + verb + " for " + subject);
    if (restart) {
        serviceSupervisor_.restart(serviceName);
    } else {
        serviceSupervisor_.start(serviceName);
    }
    log_.info("Completed " + verb + " for " + subject);
    return true;
}

// A failure to save is only logged, because the service has already taken the configuration. The
// price is that the old hash stays on record, so a later cycle may apply the same content once
// more.
void CollectorConfigurationOrchestrator::markRuntimeConfigApplied(RuntimeConfigTarget target,
                                                                  const std::string& configHash) {
    try {
        runtimeConfigAppliedState_.markApplied(target, configHash);
    } catch (...) {
        log_.error(std::current_exception(),
                   "Failed to persist runtime config applied state. target=" + std::string(state::toName(target)));
    }
}

// The flags serve only the log line; the caller has already decided to stop. Stops do not pass
// through the throttle and are requested again in each cycle that finds the agent or collector
// disabled.
void CollectorConfigurationOrchestrator::stopCollectorRuntimeServices(bool agentEnabled, bool collectorEnabled) {
    log_.info(
        "Agent or collector is disabled; stopping collector runtime services and skipping config refresh. "
        "agentEnabled={} collectorEnabled={}",
        agentEnabled, collectorEnabled);
    monitorSessionResetService_.clearMonitorSessionResetState();
    const auto& supervisor = properties_.supervisor;
    stopService(supervisor.bmpCollectorServiceName, kBmpCollectorLabel);
    stopService(supervisor.birdServiceName, kBirdLabel);
    // With bird-lg switched off in the settings its service is not managed at all, so it is not
    // stopped either.
    if (properties_.bird.lgEnabled) {
        stopService(supervisor.birdLgServiceName, kBirdLgLabel);
    }
}

// Catches its own failure so that one service that will not stop does not keep the others running.
void CollectorConfigurationOrchestrator::stopService(const std::string& serviceName, const std::string& serviceLabel) {
    const std::string subject = serviceLabel + " (" + serviceName + ")";
    try {
        log_.info("Triggering stop for " + subject);
        serviceSupervisor_.stop(serviceName);
        log_.info("Completed stop for " + subject);
    } catch (...) {
        log_.error(std::current_exception(), "Failed to stop " + subject);
    }
}

}  // namespace halyard::reconcile
