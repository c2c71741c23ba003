/*
 * Renders a monitor as text in which a present password becomes a fixed mask, hiding its length
 * too, and absent optionals read "null".
 */
#include "controller/MonitorResponse.hpp"

namespace halyard::controller {

std::string MonitorResponse::toString() const {
    return "MonitorResponse(id=" + std::to_string(id) + ", asn=" + std::to_string(asn) + ", ipAddress=" + ipAddress +
           ", password=" + (password ? "******" : "null") + ", isEnabled=" + (isEnabled ? "true" : "false") +
           ", lifecycleStage=" + (lifecycleStage ? std::string(toName(*lifecycleStage)) : "null") + ")";
}

}  // namespace halyard::controller
