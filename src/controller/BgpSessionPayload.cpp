/*
 * Renders one session as text, with the state as its constant name (OPEN_SENT) rather than its
 * wire text.
 */
#include "controller/BgpSessionPayload.hpp"

namespace halyard::controller {

std::string BgpSessionPayload::toString() const {
    return "BgpSessionPayload(ipAddress=" + ipAddress + ", state=" + std::string(toName(state)) +
           ", since=" + std::to_string(since) + ", hasReset=" + (hasReset ? "true" : "false") + ")";
}

}  // namespace halyard::controller
