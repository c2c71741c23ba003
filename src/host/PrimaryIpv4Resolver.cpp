#include "host/PrimaryIpv4Resolver.hpp"

#include "common/Errors.hpp"
#include "host/SystemHostNetwork.hpp"

namespace halyard::host {

namespace {

// Only the route to it matters: a well-known address reached through the default route. It is
// never contacted.
constexpr HostNetwork::Ipv4Bytes kPublicResolver{8, 8, 8, 8};
constexpr std::uint16_t kDnsPort = 53;

HostNetwork& systemNetwork() {
    static SystemHostNetwork network;
    return network;
}

bool usableIpv4(const HostNetwork::AddressBytes& address) {
    return address.size() == 4 && address[0] != 127;
}

std::string dottedDecimal(const HostNetwork::AddressBytes& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
}

}  // namespace

PrimaryIpv4Resolver::PrimaryIpv4Resolver() : network_(systemNetwork()) {}

std::string PrimaryIpv4Resolver::resolvePrimaryIpv4() const {
    if (const auto local = network_.localAddressTowards(kPublicResolver, kDnsPort); usableIpv4(local)) {
        return dottedDecimal(local);
    }
    for (const auto& interface : network_.interfaces()) {
        if (!interface.up || interface.loopback) {
            continue;
        }
        for (const auto& address : interface.addresses) {
            // Private and link-local addresses count; IPv6 ones do not.
            if (usableIpv4(address)) {
                return dottedDecimal(address);
            }
        }
    }
    throw common::IllegalStateError("Unable to resolve primary IPv4 address");
}

}  // namespace halyard::host
