/*
 * Renders the record on one line for people to read; an absent address or time shows as null,
 * without quotes around text.
 */
#include "state/MonitorBgpSessionReset.hpp"

namespace halyard::state {

std::string MonitorBgpSessionReset::toString() const {
    return "MonitorBgpSessionReset(monitorId=" + std::to_string(monitorId) + ", state=" + std::string(toName(state)) +
           ", stateUpdatedAtMillis=" + std::to_string(stateUpdatedAtMillis) +
           ", ipAddress=" + (ipAddress ? *ipAddress : "null") + ", since=" + (since ? std::to_string(*since) : "null") +
           ")";
}

}  // namespace halyard::state
