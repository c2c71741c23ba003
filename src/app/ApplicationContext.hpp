// Every component of the program, created once at start-up, each after the collaborators it
// takes, and alive until the process ends. Members are declared in creation order: C++
// constructs them in that order and destroys them in reverse.
#pragma once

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
#include "host/HostNameResolver.hpp"
#include "host/HostServiceSupervisor.hpp"
#include "host/PrimaryIpv4Resolver.hpp"
#include "host/ProcessCommandRunner.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "host/SystemNameLookup.hpp"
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

class ApplicationContext {
public:
    explicit ApplicationContext(const config::SettingSources& sources);
    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;

    // Takes the state directory for this process alone (creating it when missing), then removes
    // the temporary files that writes cut short by an earlier process's death left behind. Raises
    // when another process holds the directory. The lock is held until the process ends.
    void claimStateDirectory();

    // Installs what needs every component to exist first: the retry subscription.
    void completeStartup();

    const config::CollectorConfigurationProperties& properties() const { return properties_; }
    schedule::CollectorConfigurationScheduler& scheduler() { return collectorConfigurationScheduler_; }
    ApplicationStartupLogger& startupLogger() { return applicationStartupLogger_; }

private:
    // Shared objects: the settings (bound before their first user) and the clock.
    config::CollectorConfigurationProperties properties_;
    std::shared_ptr<schedule::Clock> clock_;

    ApplicationStartupLogger applicationStartupLogger_;
    // The controller client with its interceptor and retry policy.
    controller::IdentityService identityService_;
    controller::BasicAuthRequestInterceptor basicAuthRequestInterceptor_;
    controller::CheckInRetryPolicy checkInRetryPolicy_;
    controller::HttpCapstanClient capstanClient_;

    bird::BirdConfigFilePermissionsService birdConfigFilePermissionsService_;
    bird::BirdProtocolSessionParser birdProtocolSessionParser_;
    host::ProcessCommandRunner processCommandRunner_;
    bird::BirdRuntimeControlService birdRuntimeControlService_;
    controller::CheckInApiService checkInApiService_;
    controller::CheckInMapper checkInMapper_;
    state::ConfigFileWriter configFileWriter_;
    host::HostServiceSupervisor hostServiceSupervisor_;
    bird::LocRibIpResolver locRibIpResolver_;
    host::PrimaryIpv4Resolver primaryIpv4Resolver_;
    host::RestartAttemptThrottle restartAttemptThrottle_;
    host::SystemNameLookup systemNameLookup_;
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
