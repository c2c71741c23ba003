/*
 * Writes a collector record as one line of text, with its members in the order of their
 * declaration.
 */
#include "controller/CollectorResponse.hpp"

namespace halyard::controller {

std::string CollectorResponse::toString() const {
    return "CollectorResponse(id=" + std::to_string(id) + ", asn=" + std::to_string(asn) +
           ", peeringIpV4=" + peeringIpV4 + ", peeringIpV6=" + peeringIpV6 +
           ", isEnabled=" + (isEnabled ? "true" : "false") + ")";
}

}  // namespace halyard::controller
