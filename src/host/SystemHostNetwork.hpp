// The host's own network stack behind HostNetwork: a UDP socket for the routing decision and
// getifaddrs for the interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "host/HostNetwork.hpp"

namespace halyard::host {

class SystemHostNetwork final : public HostNetwork {
public:
    AddressBytes localAddressTowards(const Ipv4Bytes& destination, std::uint16_t port) override;
    std::vector<Interface> interfaces() override;
};

}  // namespace halyard::host
