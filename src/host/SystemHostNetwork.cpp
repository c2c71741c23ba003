#include "host/SystemHostNetwork.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/Errors.hpp"
#include "common/UniqueFd.hpp"

namespace halyard::host {

namespace {

using common::errnoText;

std::string endpointText(const HostNetwork::Ipv4Bytes& address, std::uint16_t port) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]) + ":" + std::to_string(port);
}

// Gives 4 bytes for IPv4, 16 for IPv6, both in network order, and none for a null address or
// another family.
HostNetwork::AddressBytes bytesOf(const sockaddr* address) {
    if (address == nullptr) {
        return {};
    }
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ipv4->sin_addr);
        return {bytes, bytes + 4};
    }
    if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ipv6->sin6_addr);
        return {bytes, bytes + 16};
    }
    return {};
}

}  // namespace

HostNetwork::AddressBytes SystemHostNetwork::localAddressTowards(const Ipv4Bytes& destination, std::uint16_t port) {
    // Closed on every path, the throwing ones included.
    const common::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!udp.valid()) {
        throw common::IoError("Cannot open UDP socket: " + errnoText(errno));
    }

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    std::memcpy(&remote.sin_addr, destination.data(), destination.size());
    if (::connect(udp.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        throw common::IoError("Cannot connect UDP socket to " + endpointText(destination, port) + ": " +
                              errnoText(errno));
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        throw common::IoError("Cannot read local address of UDP socket: " + errnoText(errno));
    }
    return bytesOf(reinterpret_cast<const sockaddr*>(&local));
}

std::vector<HostNetwork::Interface> SystemHostNetwork::interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        throw common::IoError("Cannot list network interfaces: " + errnoText(errno));
    }
    // Frees the list even when building the result throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);

    // getifaddrs gives one entry per address (and one per interface for its link layer); the
    // interfaces come in the order of their first entry, each with its addresses in list order.
    std::vector<Interface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // Looked up afresh for each entry, because emplace_back may move the elements and leave an
        // older pointer dangling.
        Interface* interface = nullptr;
        for (auto& known : interfaces) {
            if (known.name == name) {
                interface = &known;
                break;
            }
        }
        if (interface == nullptr) {
            interface = &interfaces.emplace_back();
            interface->name = name;
            interface->up = (entry->ifa_flags & IFF_UP) != 0;
            interface->loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        }
        // Link-layer entries and those without an address yield no bytes, but their interface
        // stays listed. One link-layer, one IPv4 and one IPv6 entry for the same name give one
        // interface with two addresses.
        if (auto bytes = bytesOf(entry->ifa_addr); !bytes.empty()) {
            interface->addresses.push_back(std::move(bytes));
        }
    }
    return interfaces;
}

}  // namespace halyard::host
