// What the primary-address lookup asks of the host's network stack: the source address the
// routing table picks for a destination, and the interface list. Tests stand in for both.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::host {

class HostNetwork {
public:
    // An IP address as its bytes in network order: 4 for IPv4, 16 for IPv6.
    using AddressBytes = std::vector<std::uint8_t>;
    using Ipv4Bytes = std::array<std::uint8_t, 4>;

    struct Interface {
        std::string name;
        bool up = false;
        bool loopback = false;
        std::vector<AddressBytes> addresses;  // in the order the system lists them
        bool operator==(const Interface&) const = default;
    };

    virtual ~HostNetwork() = default;
    // The local address of a UDP socket connected to `destination`:`port`. Connecting a UDP
    // socket sends nothing; it only makes the system pick the route and the source address.
    // Throws IoError when the socket cannot be created, connected or read.
    virtual AddressBytes localAddressTowards(const Ipv4Bytes& destination, std::uint16_t port) = 0;
    // The host's interfaces in the order the system lists them. Throws IoError when they cannot
    // be listed.
    virtual std::vector<Interface> interfaces() = 0;
};

}  // namespace halyard::host
