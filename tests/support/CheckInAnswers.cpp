/*
 * Fills a controller answer for one monitor, deriving its AS number from the id; fields that are
 * not set here keep the defaults of MonitorResponse.
 */
#include "support/CheckInAnswers.hpp"

#include <limits>

namespace halyard::testing {

controller::MonitorResponse monitor(std::int64_t id, std::string ipAddress, bool enabled,
                                    std::optional<controller::MonitorLifecycleStage> stage) {
    controller::MonitorResponse m;
    m.id = id;
    // 65000 + id, or 65000 where that would overflow (the largest ids).
    m.asn = id <= std::numeric_limits<std::int64_t>::max() - 65000 ? 65000 + id : 65000;
    m.ipAddress = std::move(ipAddress);
    m.isEnabled = enabled;
    m.lifecycleStage = stage;
    return m;
}

}  // namespace halyard::testing
