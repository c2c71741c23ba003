#include "support/CheckInAnswers.hpp"

namespace halyard::testing {

controller::MonitorResponse monitor(std::int64_t id, std::string ipAddress, bool enabled,
                                    std::optional<controller::MonitorLifecycleStage> stage) {
    controller::MonitorResponse m;
    m.id = id;
    m.asn = 65000 + id;
    m.ipAddress = std::move(ipAddress);
    m.isEnabled = enabled;
    m.lifecycleStage = stage;
    return m;
}

}  // namespace halyard::testing
