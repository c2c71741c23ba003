/*
 * Wires the components together in one constructor and leaves two later steps to the caller.
 * Settings come first, then the controller client, then the services built on them, and near the
 * end the orchestrator and its scheduler. claimStateDirectory takes the lock before it removes any
 * file, and completeStartup installs the retry listener. HalyardApplication calls completeStartup
 * first and claims the directory only when there is a cron schedule.
 */
#include "app/ApplicationContext.hpp"

#include "common/Errors.hpp"
#include "config/SettingsBinder.hpp"
#include "logging/Logger.hpp"
#include "state/LeftoverTemporaryFiles.hpp"

namespace halyard::app {

namespace {

// Built on first use, so it does not depend on the order in which statics of other source files
// are initialised.
const logging::Logger& logger() {
    static const logging::Logger log("halyard.app.ApplicationContext");
    return log;
}

}  // namespace

ApplicationContext::ApplicationContext(const config::SettingSources& sources, const OutsideWorld& world)
    : ApplicationContext(config::SettingsBinder::bindProperties(sources), world) {}

// Later initialisers read properties_, since the parameter has been moved from by then. With a
// controllerClient given, httpCapstanClient_ stays null and capstanClient_ refers to the given
// one; otherwise the HTTP client is made and capstanClient_ refers to that. The reference
// dereferences the pointer, so httpCapstanClient_ must stay declared before capstanClient_, and
// checkInRetryPolicy_ before both.
ApplicationContext::ApplicationContext(config::CollectorConfigurationProperties properties, const OutsideWorld& world)
    : properties_(std::move(properties)),
      applicationStartupLogger_(BuildInfo::embedded()),
      identityService_(properties_),
      basicAuthRequestInterceptor_(identityService_),
      httpCapstanClient_(world.controllerClient != nullptr
                             ? nullptr
                             : std::make_unique<controller::HttpCapstanClient>(
                                   properties_, basicAuthRequestInterceptor_, checkInRetryPolicy_)),
      capstanClient_(world.controllerClient != nullptr ? *world.controllerClient : *httpCapstanClient_),
      birdConfigFilePermissionsService_(world.birdEnvvarsPath, world.birdLgEnvvarsPath),
      birdProtocolSessionParser_(world.clock),
      birdRuntimeControlService_(properties_, world.commandRunner, birdProtocolSessionParser_),
      checkInApiService_(capstanClient_),
      hostServiceSupervisor_(properties_, world.commandRunner),
      locRibIpResolver_(properties_, world.birdLgEnvvarsPath),
      primaryIpv4Resolver_(world.hostNetwork),
      restartAttemptThrottle_(properties_, world.clock),
      hostNameResolver_(world.nameLookup),
      templateRenderingService_(properties_, hostNameResolver_.lookup()),
      monitorBgpSessionResetState_(properties_),
      monitorBgpSessionSnapshotState_(properties_),
      runtimeConfigAppliedState_(properties_),
      monitorSessionResetService_(monitorBgpSessionSnapshotState_, monitorBgpSessionResetState_, properties_,
                                  world.clock, hostNameResolver_.lookup()),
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
    try {
        // An error other than IoError leaves this method, and HalyardApplication then ends the
        // process with status 1.
        stateDirectoryLock_.emplace(stateDir);
    } catch (const common::IoError& error) {
        logger().warn(
            "Cannot lock state directory {}: {}; running without the lock and without removing leftover "
            "temporary files",
            state::StateDirectoryLock::shownPath(stateDir).string(), common::summarizeThrowable(error));
        return;
    }
    // Reached only with the lock held. The first list names the rendered configuration files at
    // their configured paths, the second the state files inside stateDir, under the names their
    // own classes define.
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
