// Finds the host's primary IPv4 address, the source address it would use to reach the internet,
// without sending anything.
#pragma once

#include <string>

#include "host/HostNetwork.hpp"

namespace halyard::host {

class PrimaryIpv4Resolver {
public:
    // Uses the host's own network stack.
    PrimaryIpv4Resolver();
    explicit PrimaryIpv4Resolver(HostNetwork& network) : network_(network) {}

    // The address in dotted decimal: the source address towards a public DNS resolver when it is
    // IPv4 outside 127.0.0.0/8, else the first such address of an up, non-loopback interface.
    // Throws IllegalStateError "Unable to resolve primary IPv4 address" when there is none; a
    // system error of the socket or of the interface listing reaches the caller unchanged.
    std::string resolvePrimaryIpv4() const;

private:
    HostNetwork& network_;
};

}  // namespace halyard::host
