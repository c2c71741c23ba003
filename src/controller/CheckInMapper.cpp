/*
 * Copies the check-in answer into a snapshot: agent and collector first, then the monitors in
 * answer order. Nothing is kept between calls. A null monitor entry throws and the partly filled
 * snapshot is discarded, so the caller gets every monitor or none.
 */
#include "controller/CheckInMapper.hpp"

#include <string>

#include "common/Errors.hpp"

namespace halyard::controller {

CollectorConfigurationSnapshot CheckInMapper::fromGrpc(const CheckInResponse& response) const {
    CollectorConfigurationSnapshot snapshot;
    snapshot.agentId = response.agent.id;
    snapshot.agentEnabled = response.agent.isEnabled;
    snapshot.collectorAsn = response.collector.asn;
    snapshot.collectorEnabled = response.collector.isEnabled;
    snapshot.collector =
        BgpCollector{response.collector.id, response.collector.peeringIpV4, response.collector.peeringIpV6};
    snapshot.monitors.reserve(response.monitors.size());
    for (std::size_t i = 0; i < response.monitors.size(); ++i) {
        const auto& monitor = response.monitors[i];
        // The reported position counts from one, so a null first element is index 1, whereas the
        // response reader's messages count from zero.
        if (!monitor) {
            throw common::IllegalStateError("Check-in response holds an empty monitor entry at index " +
                                            std::to_string(i + 1));
        }
        snapshot.monitors.push_back(
            BgpMonitor{monitor->id, monitor->ipAddress, monitor->isEnabled, monitor->asn, monitor->password});
    }
    return snapshot;
}

}  // namespace halyard::controller
