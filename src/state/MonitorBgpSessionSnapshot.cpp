/*
 * Renders a session snapshot as one line of text, with the values as stored.
 */
#include "state/MonitorBgpSessionSnapshot.hpp"

namespace halyard::state {

std::string MonitorBgpSessionSnapshot::toString() const {
    return "MonitorBgpSessionSnapshot(monitorId=" + std::to_string(monitorId) + ", ipAddress=" + ipAddress +
           ", since=" + std::to_string(since) + ")";
}

}  // namespace halyard::state
