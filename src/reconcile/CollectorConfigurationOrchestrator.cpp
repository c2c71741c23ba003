/*
 * Runs one configuration refresh as a fixed table of stages that share a CycleValues object:
 * stages read what earlier ones stored, add their own results and return whether to go on. The
 * live BIRD sessions go into the check-in, the answer becomes a snapshot, and the snapshot,
 * addresses and credentials become three rendered texts, which are then written. A stage that
 * returns false ends the cycle before the files are handed to the RuntimeConfigApplier. Once the
 * files are written, the applier, the protocol restarts and the completion line follow
 * unconditionally.
 */
#include "reconcile/CollectorConfigurationOrchestrator.hpp"

#include <array>
#include <utility>

#include "common/Errors.hpp"
#include "common/InsertionOrderedMap.hpp"
#include "controller/CheckInRequest.hpp"
#include "reset/MonitorIds.hpp"

namespace halyard::reconcile {

// The permissions service, the applied state and the restart throttle are not kept here; they are
// passed on to the applier. The other collaborators are held by reference or pointer, so they must
// outlive this object. The host name resolver may be null.
CollectorConfigurationOrchestrator::CollectorConfigurationOrchestrator(
    controller::CheckInApiService& checkInApiService, const controller::CheckInMapper& checkInMapper,
    const host::PrimaryIpv4Resolver& primaryIpv4Resolver, const bird::LocRibIpResolver& locRibIpResolver,
    const render::TemplateRenderingService& templateRenderingService, state::ConfigFileWriter& configFileWriter,
    bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService,
    bird::BirdRuntimeControlService& birdRuntimeControlService,
    reset::MonitorSessionResetService& monitorSessionResetService,
    reset::MonitorBootstrapResetService& monitorBootstrapResetService,
    state::RuntimeConfigAppliedState& runtimeConfigAppliedState, host::RestartAttemptThrottle& restartAttemptThrottle,
    host::ServiceSupervisor& serviceSupervisor, controller::IdentityService& identityService,
    const config::CollectorConfigurationProperties& properties, host::HostNameResolver* hostNameResolver)
    : checkInApiService_(checkInApiService),
      checkInMapper_(checkInMapper),
      primaryIpv4Resolver_(primaryIpv4Resolver),
      locRibIpResolver_(locRibIpResolver),
      templateRenderingService_(templateRenderingService),
      configFileWriter_(configFileWriter),
      birdRuntimeControlService_(birdRuntimeControlService),
      monitorSessionResetService_(monitorSessionResetService),
      monitorBootstrapResetService_(monitorBootstrapResetService),
      serviceSupervisor_(serviceSupervisor),
      identityService_(identityService),
      properties_(properties),
      hostNameResolver_(hostNameResolver),
      runtimeConfigApplier_(birdConfigFilePermissionsService, birdRuntimeControlService, monitorSessionResetService,
                            runtimeConfigAppliedState, restartAttemptThrottle, serviceSupervisor, properties, log_) {}

// Called from the catch block of runRefreshStage. The description is put into the middle of a
// sentence, so it has to read as the name of an action: "load agent credentials" gives "Skipping
// configuration refresh because load agent credentials failed: ...".
void CollectorConfigurationOrchestrator::logStageFailure(std::string_view stageDescription,
                                                         const std::exception_ptr& error) {
    log_.error(error, "Skipping configuration refresh because " + std::string(stageDescription) +
                          " failed: " + common::summarizeThrowable(error));
}

void CollectorConfigurationOrchestrator::refreshConfigurations() {
    // The two monitor state files are read once for the whole cycle (and again only after a
    // failed write), however many steps consult them.
    const auto heldStateFiles = monitorSessionResetService_.holdStateFilesForCycle();
    // Optional because without a resolver there is no cycle to open. It lives in this scope, so an
    // early return from the stage loop ends it just as reaching the bottom does.
    std::optional<host::HostNameResolver::Cycle> hostNames;
    if (hostNameResolver_ != nullptr) {
        hostNames.emplace(*hostNameResolver_);
    }

    // The steps up to the written files, in cycle order; any of them can end the cycle.
    using Self = CollectorConfigurationOrchestrator;
    // The order follows the data: checkIn sends the sessions from reportSessions,
    // renderConfigurations needs the snapshot, the addresses and basicAuth, and the two stages
    // after it need the rendered result. A stage moved ahead of its source would still compile,
    // but would run on default-constructed values.
    static constexpr std::array kStagesUpToTheWrittenFiles = {
        &Self::invalidateCredentials,
        &Self::reportSessions,
        &Self::checkIn,
        &Self::stopUnlessEnabled,
        &Self::recordObservedMonitorSessions,
        &Self::loadCredentials,
        &Self::resolveLocalAddresses,
        &Self::renderConfigurations,
        &Self::bootstrapInitializingMonitors,
        &Self::writeConfigurations,
    };
    CycleValues cycle;
    for (const auto stage : kStagesUpToTheWrittenFiles) {
        if (!(this->*stage)(cycle)) {
            return;
        }
    }
    // From here on nothing ends the cycle early: every step catches and logs its own failures.
    runtimeConfigApplier_.apply(cycle.rendered, cycle.writeResults);
    // BIRD knows a protocol that this cycle adds only once the new configuration is loaded, so the
    // restarts have to follow apply.
    restartRequestedMonitorProtocols(cycle);
    logCompletion(cycle);
}

// The block returns nothing, so runRefreshStage yields an optional monostate: has_value() says
// that the call finished without throwing. The other stages use it in the same way.
bool CollectorConfigurationOrchestrator::invalidateCredentials(CycleValues&) {
    return runRefreshStage("invalidate agent credentials", [&] { identityService_.invalidateCredentials(); })
        .has_value();
}

// The sessions are collected outside the guarded block because collectBirdSessions turns its own
// failures into an empty list. A BIRD that is down therefore does not end the cycle, whereas a
// failure while marking does. The marked list, not the raw one, is what the check-in and the later
// reset steps see.
bool CollectorConfigurationOrchestrator::reportSessions(CycleValues& cycle) {
    const auto liveSessions = collectBirdSessions();
    const auto mark = [&] {
        cycle.reportedSessions = monitorSessionResetService_.markUnexpectedMonitorSessionResets(liveSessions);
    };
    return runRefreshStage("mark unexpected monitor session resets", mark).has_value();
}

bool CollectorConfigurationOrchestrator::checkIn(CycleValues& cycle) {
    auto response = checkInApiService_.performCheckIn(controller::CheckInRequest{cycle.reportedSessions},
                                                      properties_.proxy.baseUrl, log_);
    // No answer ends the cycle here without a further log line; the logger was handed to the call
    // above.
    if (!response) {
        return false;
    }
    // Must run before the loop below, which moves the monitors out of the response that the mapper
    // reads.
    if (!runRefreshStage("map controller check-in response",
                         [&] { cycle.snapshot = checkInMapper_.fromGrpc(*response); })) {
        return false;
    }
    // The mapping refuses an answer with an empty monitor entry, so every entry is present here.
    // The snapshot is made, so the answer's monitors are moved out rather than copied: at a large
    // fleet they are megabytes, held for the rest of the cycle.
    std::vector<std::int64_t> allMonitorIds;
    cycle.monitors.reserve(response->monitors.size());
    allMonitorIds.reserve(response->monitors.size());
    for (auto& monitor : response->monitors) {
        allMonitorIds.push_back(monitor->id);
        cycle.monitors.push_back(std::move(*monitor));
    }
    // The enabled ids come from the snapshot and the full list from the answer, so the log line
    // shows which monitors the controller sent but did not enable. With 1, 2 and 3 in the answer
    // and 1 and 3 enabled in the snapshot, it reports 3 monitors and both lists.
    std::vector<std::int64_t> enabledMonitorIds;
    for (const auto& monitor : cycle.snapshot.enabledMonitors()) {
        enabledMonitorIds.push_back(monitor.monitorId);
    }
    log_.info("Controller check-in returned {} monitors. enabledMonitorIds={} allMonitorIds={}", cycle.monitors.size(),
              reset::formatMonitorIds(enabledMonitorIds), reset::formatMonitorIds(allMonitorIds));
    cycle.agentPrivateIp = response->agent.privateIpAddress.value_or("");
    return true;
}

// Either flag being off is enough to stop the services and end the cycle. Because this comes
// before the credentials, rendering and writing stages, a disabled agent or collector leaves the
// configuration files as they are.
bool CollectorConfigurationOrchestrator::stopUnlessEnabled(CycleValues& cycle) {
    const auto& snapshot = cycle.snapshot;
    if (!snapshot.agentEnabled || !snapshot.collectorEnabled) {
        runtimeConfigApplier_.stopCollectorRuntimeServices(snapshot.agentEnabled, snapshot.collectorEnabled);
        return false;
    }
    return true;
}

bool CollectorConfigurationOrchestrator::recordObservedMonitorSessions(CycleValues& cycle) {
    const auto record = [&] {
        monitorSessionResetService_.recordObservedMonitorSessions(cycle.monitors, cycle.reportedSessions);
    };
    return runRefreshStage("record observed monitor sessions", record).has_value();
}

bool CollectorConfigurationOrchestrator::loadCredentials(CycleValues& cycle) {
    return runRefreshStage("load agent credentials",
                           [&] { cycle.basicAuth = identityService_.getCredentials().toConfigValue(); })
        .has_value();
}

bool CollectorConfigurationOrchestrator::resolveLocalAddresses(CycleValues& cycle) {
    if (!runRefreshStage("resolve primary IPv4 address",
                         [&] { cycle.primaryIpv4 = primaryIpv4Resolver_.resolvePrimaryIpv4(); })) {
        return false;
    }
    // With bird-lg off, the looking-glass file is still rendered and written, so it needs some
    // local address and takes the primary one. The resolver is not consulted, and so cannot end
    // the cycle.
    if (!properties_.bird.lgEnabled) {
        cycle.locRibLocalIp = cycle.primaryIpv4;
        return true;
    }
    return runRefreshStage("resolve bird-lg local IP address",
                           [&] { cycle.locRibLocalIp = locRibIpResolver_.resolveLocRibIp(cycle.agentPrivateIp); })
        .has_value();
}

// The three texts come from one call, ahead of the first write, so a template failure leaves the
// files on disk untouched.
bool CollectorConfigurationOrchestrator::renderConfigurations(CycleValues& cycle) {
    const auto render = [&] {
        cycle.rendered =
            templateRenderingService_.render(cycle.snapshot, cycle.primaryIpv4, cycle.locRibLocalIp, cycle.basicAuth);
    };
    return runRefreshStage("render runtime configuration templates", render).has_value();
}

// Needs the protocol names from the rendered result. The ids it returns are those whose bootstrap
// call failed; they are kept for restartRequestedMonitorProtocols, which runs after the
// configuration has been applied.
bool CollectorConfigurationOrchestrator::bootstrapInitializingMonitors(CycleValues& cycle) {
    const auto bootstrap = [&] {
        cycle.bootstrapCallFailedMonitorIds = monitorBootstrapResetService_.handleInitializingMonitorBootstrap(
            cycle.monitors, cycle.rendered.birdProtocolNamesByMonitorId, cycle.reportedSessions);
    };
    return runRefreshStage("handle initializing monitor bootstrap", bootstrap).has_value();
}

// The && chain stops at the first failed write, and the cycle then ends before anything is
// applied. If the rib-in file was written and the looking-glass one failed, the new rib-in text
// stays on disk unloaded. A later cycle that finds it unchanged can still pick it up, because the
// applier also compares its hash with the one recorded as applied.
bool CollectorConfigurationOrchestrator::writeConfigurations(CycleValues& cycle) {
    const auto& files = properties_.files;
    const auto write = [&](const std::string& stageDescription, const std::string& path, const std::string& text,
                           state::FileWriteResult& result) {
        return runRefreshStage(stageDescription, [&] { result = configFileWriter_.writeIfDifferent(path, text); })
            .has_value();
    };
    auto& results = cycle.writeResults;
    return write("write BIRD rib-in config to " + files.ribInPath, files.ribInPath, cycle.rendered.ribInConfig,
                 results.birdRibIn) &&
           write("write BIRD looking-glass config to " + files.locRibPath, files.locRibPath,
                 cycle.rendered.locRibConfig, results.birdLg) &&
           write("write BMP collector config to " + files.bmpCollectorPath, files.bmpCollectorPath,
                 cycle.rendered.gobmpConfig, results.bmpCollector);
}

// The address map is built from the monitors of the whole answer, not just the enabled ones. Ids
// whose bootstrap call failed earlier in the cycle are passed along, so the reset service can tell
// them apart.
void CollectorConfigurationOrchestrator::restartRequestedMonitorProtocols(const CycleValues& cycle) {
    common::InsertionOrderedMap<std::int64_t, std::string> monitorIpsById;
    for (const auto& monitor : cycle.monitors) {
        monitorIpsById.put(monitor.id, monitor.ipAddress);
    }
    monitorBootstrapResetService_.handleBirdProtocolRestartRuntime(cycle.rendered.birdProtocolNamesByMonitorId,
                                                                   cycle.rendered.protocolNamesLeftOutForAddress,
                                                                   monitorIpsById, cycle.bootstrapCallFailedMonitorIds);
}

// Reports what happened to the files. The applier logs daemon failures instead of passing them on,
// so this line also appears after a cycle in which a service refused to start or a configuration
// was rejected. The doubled braces print as single ones.
void CollectorConfigurationOrchestrator::logCompletion(const CycleValues& cycle) {
    const auto& results = cycle.writeResults;
    log_.info(
        "Config refresh completed for agentId={}, collectorId={}, results={{ribIn={}, locRib={}, bmpCollector={}}}",
        cycle.snapshot.agentId, cycle.snapshot.collector.collectorId, state::toName(results.birdRibIn),
        state::toName(results.birdLg), state::toName(results.bmpCollector));
}

// An inactive service is an expected state and is logged as information; the catch covers both the
// status query and the collection itself. In either case the caller gets an empty list and the
// check-in still goes out.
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

}  // namespace halyard::reconcile
