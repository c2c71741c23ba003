#include "host/SystemHostNetwork.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace halyard::host {
namespace {

TEST(SystemHostNetworkTest, LoopbackRouteGivesTheLoopbackSource) {
    EXPECT_EQ(SystemHostNetwork().localAddressTowards({127, 0, 0, 1}, 53), (HostNetwork::AddressBytes{127, 0, 0, 1}));
}

TEST(SystemHostNetworkTest, ListsTheLoopbackInterfaceWithItsAddress) {
    const auto interfaces = SystemHostNetwork().interfaces();
    const auto loopback =
        std::find_if(interfaces.begin(), interfaces.end(), [](const auto& interface) { return interface.loopback; });
    // Has to be an ASSERT: the lines below dereference the iterator, which is not allowed for
    // end().
    ASSERT_NE(loopback, interfaces.end());
    EXPECT_TRUE(loopback->up);
    EXPECT_NE(
        std::find(loopback->addresses.begin(), loopback->addresses.end(), HostNetwork::AddressBytes{127, 0, 0, 1}),
        loopback->addresses.end());
    // One entry per interface, however many addresses it has.
    for (const auto& interface : interfaces) {
        // Counts the entries that share this name, itself included, so 1 means unique. An
        // interface listed once per address would give 2 or more.
        EXPECT_EQ(std::count_if(interfaces.begin(), interfaces.end(),
                                [&](const auto& other) { return other.name == interface.name; }),
                  1)
            << interface.name;
    }
}

}  // namespace
}  // namespace halyard::host
