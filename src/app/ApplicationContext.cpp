/*
 * Wires the whole program together in one constructor and holds the two start-up steps that follow
 * it. Settings and clock come first, then the controller client, the BIRD and host services, the
 * saved states, the reset services, and last the orchestrator with its scheduler. The caller
 * constructs the object, then claims the state directory, then completes start-up, and only after
 * that starts the schedule.
 */
#include "app/ApplicationContext.hpp"

#include "config/SettingsBinder.hpp"
#include "schedule/ClockConfiguration.hpp"
#include "state/LeftoverTemporaryFiles.hpp"

namespace halyard::app {

// Members left out of this list, such as processCommandRunner_ and checkInRetryPolicy_, are
// default-constructed at their declared place. Moving a declaration in the header below one of its
// users would hand that user an object not yet constructed, whatever the order here. The host name
// is looked up twice while constructing; the orchestrator gets the resolver's address instead and
// can ask again later.
ApplicationContext::ApplicationContext(const config::SettingSources& sources)
    : properties_(config::SettingsBinder::bindProperties(sources)),
      clock_(schedule::ClockConfiguration::clock()),
      applicationStartupLogger_(BuildInfo::embedded()),
      identityService_(properties_),
      basicAuthRequestInterceptor_(identityService_),
      capstanClient_(properties_, basicAuthRequestInterceptor_, checkInRetryPolicy_),
      birdProtocolSessionParser_(*clock_),
      birdRuntimeControlService_(properties_, processCommandRunner_, birdProtocolSessionParser_),
      checkInApiService_(capstanClient_),
      hostServiceSupervisor_(properties_, processCommandRunner_),
      locRibIpResolver_(properties_),
      restartAttemptThrottle_(properties_, *clock_),
      hostNameResolver_(systemNameLookup_),
      templateRenderingService_(properties_, hostNameResolver_.lookup()),
      monitorBgpSessionResetState_(properties_),
      monitorBgpSessionSnapshotState_(properties_),
      runtimeConfigAppliedState_(properties_),
      monitorSessionResetService_(monitorBgpSessionSnapshotState_, monitorBgpSessionResetState_, properties_, *clock_,
                                  hostNameResolver_.lookup()),
      monitorBootstrapResetService_(checkInApiService_, birdRuntimeControlService_, monitorSessionResetService_,
                                    restartAttemptThrottle_, hostServiceSupervisor_, properties_),
      collectorConfigurationOrchestrator_(
          checkInApiService_, checkInMapper_, primaryIpv4Resolver_, locRibIpResolver_, templateRenderingService_,
          configFileWriter_, birdConfigFilePermissionsService_, birdRuntimeControlService_, monitorSessionResetService_,
          monitorBootstrapResetService_, runtimeConfigAppliedState_, restartAttemptThrottle_, hostServiceSupervisor_,
          identityService_, properties_, &hostNameResolver_),
      collectorConfigurationScheduler_(collectorConfigurationOrchestrator_),
      checkInRetryListenerRegistrar_(checkInRetryPolicy_, identityService_) {}

void ApplicationContext::claimStateDirectory() {
    const std::filesystem::path stateDir = properties_.files.stateDir;
    // The lock must come before the removal: if another process holds the directory, this throws
    // and that process's half-written temporary files stay untouched.
    stateDirectoryLock_.emplace(stateDir);
    state::removeLeftoverTemporaryFiles(
        {properties_.files.ribInPath, properties_.files.locRibPath, properties_.files.bmpCollectorPath},
        {stateDir / state::RuntimeConfigAppliedState::kFileName,
         stateDir / state::MonitorBgpSessionResetState::kFileName,
         stateDir / state::MonitorBgpSessionSnapshotState::kFileName});
}

void ApplicationContext::completeStartup() {
    checkInRetryListenerRegistrar_.install();
}

}  // namespace halyard::app
