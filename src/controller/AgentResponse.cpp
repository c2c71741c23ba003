/*
 * Renders the agent as one line of text, writing null for an absent private address.
 */
#include "controller/AgentResponse.hpp"

namespace halyard::controller {

std::string AgentResponse::toString() const {
    return "AgentResponse(id=" + std::to_string(id) + ", isEnabled=" + (isEnabled ? "true" : "false") +
           ", privateIpAddress=" + privateIpAddress.value_or("null") + ")";
}

}  // namespace halyard::controller
