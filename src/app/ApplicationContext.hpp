// Every component of the program, created once at start-up, each after the collaborators it
// takes, and alive until the process ends. Members are declared in creation order: C++
// constructs them in that order and destroys them in reverse. What lies outside the process (the
// programs it runs, the controller, the time, the network and the name service) comes in as an
// OutsideWorld: the host's own at start-up, stand-ins in the tests and the benchmarks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/ApplicationStartupLogger.hpp"
#include "bird/BirdConfigFilePermissionsService.hpp"
#include "bird/BirdProtocolSessionParser.hpp"
#include "bird/BirdRuntimeControlService.hpp"
#include "bird/LocRibIpResolver.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "config/SettingSources.hpp"
#include "controller/BasicAuthRequestInterceptor.hpp"
#include "controller/CheckInApiService.hpp"
#include "controller/CheckInMapper.hpp"
#include "controller/CheckInRetryListenerRegistrar.hpp"
#include "controller/CheckInRetryPolicy.hpp"
#include "controller/HttpCapstanClient.hpp"
#include "controller/IdentityService.hpp"
#include "host/CommandRunner.hpp"
#include "host/HostNameResolver.hpp"
#include "host/HostNetwork.hpp"
#include "host/HostServiceSupervisor.hpp"
#include "host/NameLookup.hpp"
#include "host/PrimaryIpv4Resolver.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "reconcile/CollectorConfigurationOrchestrator.hpp"
#include "render/TemplateRenderingService.hpp"
#include "reset/MonitorBootstrapResetService.hpp"
#include "reset/MonitorSessionResetService.hpp"
#include "schedule/Clock.hpp"
#include "schedule/CollectorConfigurationScheduler.hpp"
#include "state/ConfigFileWriter.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "state/StateDirectoryLock.hpp"

namespace halyard::app {

// The collaborators outside the process, each alive as long as the context that takes them.
struct OutsideWorld {
    host::CommandRunner& commandRunner;  // birdc and the init system's tools
    schedule::Clock& clock;
    host::HostNetwork& hostNetwork;  // the routes and interfaces of the primary address
    host::NameLookup& nameLookup;    // the host names among the monitors' addresses
    // The controller API. Left null, the context makes the HTTP client of
    // `halyard.proxy.base-url`, which signs every call with the agent identity it holds.
    controller::CapstanClient* controllerClient = nullptr;
    // The BIRD services' environment files: their user and group, and the loc-rib LOCAL_IP.
    std::filesystem::path birdEnvvarsPath = "/etc/bird/envvars";
    std::filesystem::path birdLgEnvvarsPath = "/etc/bird/envvars-lg";
};

class ApplicationContext {
public:
    // The settings bound from `sources`; a binding error is raised before any component exists.
    ApplicationContext(const config::SettingSources& sources, const OutsideWorld& world);
    ApplicationContext(config::CollectorConfigurationProperties properties, const OutsideWorld& world);
    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;

    // Takes the state directory for this process alone (creating it when missing), then removes
    // the temporary files that writes cut short by an earlier process's death left behind. Only
    // a start-up that registers the schedule does this. Raises when another process holds the
    // directory; a directory that cannot be made, opened or locked is a warning, and then nothing
    // is removed, since another process may be writing those files. The cycles then run all the same,
    // each state write failing on its own. The lock is held until the process ends.
    void claimStateDirectory();

    // Installs what needs every component to exist first: the retry subscription.
    void completeStartup();

    const config::CollectorConfigurationProperties& properties() const { return properties_; }
    // For the tests, which change a setting between cycles.
    config::CollectorConfigurationProperties& properties() { return properties_; }
    schedule::CollectorConfigurationScheduler& scheduler() { return collectorConfigurationScheduler_; }
    ApplicationStartupLogger& startupLogger() { return applicationStartupLogger_; }
    reconcile::CollectorConfigurationOrchestrator& orchestrator() { return collectorConfigurationOrchestrator_; }
    controller::IdentityService& identityService() { return identityService_; }
    state::RuntimeConfigAppliedState& runtimeConfigAppliedState() { return runtimeConfigAppliedState_; }

private:
    // The settings, bound before their first user.
    config::CollectorConfigurationProperties properties_;

    ApplicationStartupLogger applicationStartupLogger_;
    // The controller client with its interceptor and retry policy: the world's, else the HTTP one.
    controller::IdentityService identityService_;
    controller::BasicAuthRequestInterceptor basicAuthRequestInterceptor_;
    controller::CheckInRetryPolicy checkInRetryPolicy_;
    std::unique_ptr<controller::HttpCapstanClient> httpCapstanClient_;
    controller::CapstanClient& capstanClient_;

    bird::BirdConfigFilePermissionsService birdConfigFilePermissionsService_;
    bird::BirdProtocolSessionParser birdProtocolSessionParser_;
    bird::BirdRuntimeControlService birdRuntimeControlService_;
    controller::CheckInApiService checkInApiService_;
    controller::CheckInMapper checkInMapper_;
    state::ConfigFileWriter configFileWriter_;
    host::HostServiceSupervisor hostServiceSupervisor_;
    bird::LocRibIpResolver locRibIpResolver_;
    host::PrimaryIpv4Resolver primaryIpv4Resolver_;
    host::RestartAttemptThrottle restartAttemptThrottle_;
    host::HostNameResolver hostNameResolver_;
    render::TemplateRenderingService templateRenderingService_;
    state::MonitorBgpSessionResetState monitorBgpSessionResetState_;
    state::MonitorBgpSessionSnapshotState monitorBgpSessionSnapshotState_;
    state::RuntimeConfigAppliedState runtimeConfigAppliedState_;
    reset::MonitorSessionResetService monitorSessionResetService_;
    reset::MonitorBootstrapResetService monitorBootstrapResetService_;
    reconcile::CollectorConfigurationOrchestrator collectorConfigurationOrchestrator_;
    schedule::CollectorConfigurationScheduler collectorConfigurationScheduler_;
    controller::CheckInRetryListenerRegistrar checkInRetryListenerRegistrar_;

    std::optional<state::StateDirectoryLock> stateDirectoryLock_;
};

}  // namespace halyard::app
