// Bootstraps monitors in the initializing stage and restarts the BIRD protocols of pending
// monitor resets under the restart throttle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bird/BirdRuntimeControlService.hpp"
#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BgpSessionPayload.hpp"
#include "controller/CheckInApiService.hpp"
#include "controller/MonitorResponse.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "host/ServiceSupervisor.hpp"
#include "logging/Logger.hpp"
#include "render/ProtocolNamesByMonitorId.hpp"
#include "reset/MonitorSessionResetService.hpp"

namespace halyard::reset {

class MonitorBootstrapResetService {
public:
    MonitorBootstrapResetService(controller::CheckInApiService& checkInApiService,
                                 bird::BirdRuntimeControlService& birdRuntimeControlService,
                                 MonitorSessionResetService& monitorSessionResetService,
                                 host::RestartAttemptThrottle& restartAttemptThrottle,
                                 host::ServiceSupervisor& serviceSupervisor,
                                 const config::CollectorConfigurationProperties& properties);

    // Returns the ids whose bootstrap call failed, in the order the monitors were handled.
    std::vector<std::int64_t> handleInitializingMonitorBootstrap(
        const std::vector<controller::MonitorResponse>& monitors,
        const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
        const std::vector<controller::BgpSessionPayload>& bgpSessions);

    // Restarts the protocols of pending monitor resets. A pending monitor that the rendering left
    // out for its address (`protocolNamesLeftOutForAddress`, RenderedConfigs) keeps its record
    // and is skipped until its address is usable again; one without a protocol for any other
    // reason loses its record. Never fails.
    void handleBirdProtocolRestartRuntime(const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
                                          const render::ProtocolNamesByMonitorId& protocolNamesLeftOutForAddress,
                                          const common::InsertionOrderedMap<std::int64_t, std::string>& monitorIpsById,
                                          const std::vector<std::int64_t>& bootstrapCallFailedMonitorIds);

private:
    // Each id of `monitorIds` that has a protocol name, to that name, in the order of `monitorIds`:
    // the rendered name, else the one the monitor left out for its address would have had.
    static common::InsertionOrderedMap<std::int64_t, std::string> resolveRestartProtocols(
        const std::vector<std::int64_t>& monitorIds,
        const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
        const render::ProtocolNamesByMonitorId& protocolNamesLeftOutForAddress);
    // Restarts the protocol of each entry (monitor id to protocol name) whose monitor has an
    // address that was rendered and whose throttle allows it, after its in-progress mark; records
    // each outcome.
    void restartBirdProtocolsIfAllowed(const common::InsertionOrderedMap<std::int64_t, std::string>& protocols,
                                       const render::ProtocolNamesByMonitorId& birdProtocolNamesByMonitorId,
                                       const common::InsertionOrderedMap<std::int64_t, std::string>& monitorIpsById);

    controller::CheckInApiService& checkInApiService_;
    bird::BirdRuntimeControlService& birdRuntimeControlService_;
    MonitorSessionResetService& monitorSessionResetService_;
    host::RestartAttemptThrottle& restartAttemptThrottle_;
    host::ServiceSupervisor& serviceSupervisor_;
    const config::CollectorConfigurationProperties& properties_;
    logging::Logger log_{"halyard.reset.MonitorBootstrapResetService"};
};

}  // namespace halyard::reset
