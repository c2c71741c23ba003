#include "app/ApplicationContext.hpp"

#include "config/SettingsBinder.hpp"
#include "schedule/ClockConfiguration.hpp"

namespace halyard::app {

ApplicationContext::ApplicationContext(const config::SettingSources& sources)
    : properties_(config::SettingsBinder::bindProperties(sources)),
      clock_(schedule::ClockConfiguration::clock()),
      applicationStartupLogger_(BuildInfo::embedded()),
      birdProtocolSessionParser_(*clock_),
      birdRuntimeControlService_(properties_, processCommandRunner_, birdProtocolSessionParser_),
      hostServiceSupervisor_(properties_, processCommandRunner_),
      locRibIpResolver_(properties_),
      restartAttemptThrottle_(properties_, *clock_),
      templateRenderingService_(properties_),
      collectorConfigurationScheduler_(collectorConfigurationOrchestrator_) {}

void ApplicationContext::completeStartup() {}

}  // namespace halyard::app
