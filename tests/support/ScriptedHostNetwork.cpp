/*
 * Answers from the public fields as they stand at each call, so a test can change them between
 * calls. Questions are recorded before the error check, so failing ones count too.
 */
#include "support/ScriptedHostNetwork.hpp"

#include "common/Errors.hpp"

namespace halyard::testing {

void ScriptedHostNetwork::disconnect() {
    socketError = "Cannot connect UDP socket to 8.8.8.8:53: Network is unreachable";
    listingError = "Cannot list network interfaces";
}

// Brings back the earlier answers, because disconnect() leaves local and list untouched.
void ScriptedHostNetwork::reconnect() {
    socketError.reset();
    listingError.reset();
}

host::HostNetwork::AddressBytes ScriptedHostNetwork::localAddressTowards(const Ipv4Bytes& destination,
                                                                         std::uint16_t port) {
    destinations.push_back(std::to_string(destination[0]) + "." + std::to_string(destination[1]) + "." +
                           std::to_string(destination[2]) + "." + std::to_string(destination[3]) + ":" +
                           std::to_string(port));
    if (socketError) {
        throw common::IoError(*socketError);
    }
    return local;
}

std::vector<host::HostNetwork::Interface> ScriptedHostNetwork::interfaces() {
    ++interfaceListings;
    if (listingError) {
        throw common::IoError(*listingError);
    }
    return list;
}

}  // namespace halyard::testing
