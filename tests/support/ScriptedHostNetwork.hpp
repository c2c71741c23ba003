// The host's routes and interfaces as the primary-address resolver sees them, from a script: the
// source address towards any destination, the interface list, and a system error for either.
// Records each routing question and counts the interface listings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/HostNetwork.hpp"

namespace halyard::testing {

class ScriptedHostNetwork final : public host::HostNetwork {
public:
    AddressBytes local{192, 0, 2, 10};
    std::vector<Interface> list;
    // The IoError message of each question, when it fails.
    std::optional<std::string> socketError;
    std::optional<std::string> listingError;

    // "a.b.c.d:port" of every routing question.
    std::vector<std::string> destinations;
    int interfaceListings = 0;

    // Both questions failing as on a host without a network, or both answering again.
    void disconnect();
    void reconnect();

    AddressBytes localAddressTowards(const Ipv4Bytes& destination, std::uint16_t port) override;
    std::vector<Interface> interfaces() override;
};

}  // namespace halyard::testing
