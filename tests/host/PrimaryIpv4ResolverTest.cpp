#include "host/PrimaryIpv4Resolver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/Errors.hpp"
#include "support/ScriptedHostNetwork.hpp"

namespace halyard::host {
namespace {

using Interface = HostNetwork::Interface;

const HostNetwork::AddressBytes kIpv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class PrimaryIpv4ResolverTest : public ::testing::Test {
protected:
    std::string failure() {
        try {
            resolver_.resolvePrimaryIpv4();
        } catch (const common::IllegalStateError& error) {
            return error.what();
        }
        ADD_FAILURE() << "expected an error";
        return {};
    }

    testing::ScriptedHostNetwork network_;
    PrimaryIpv4Resolver resolver_{network_};
};

TEST_F(PrimaryIpv4ResolverTest, SourceAddressOfTheRouteWinsWhateverTheInterfaces) {
    network_.local = {10, 1, 2, 3};
    network_.list = {Interface{"eth0", true, false, {{192, 168, 1, 5}}}};
    EXPECT_EQ(resolver_.resolvePrimaryIpv4(), "10.1.2.3");
    EXPECT_EQ(network_.destinations.size(), 1u);
    EXPECT_THAT(network_.destinations[0], ::testing::EndsWith(":53"));
    EXPECT_EQ(network_.interfaceListings, 0);
}

struct ScanCase {
    const char* name;
    HostNetwork::AddressBytes local;
    std::vector<Interface> interfaces;
    std::string expected;  // "" when none is found
};
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class PrimaryIpv4ResolverScanTest : public PrimaryIpv4ResolverTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(PrimaryIpv4ResolverScanTest, ScansUpNonLoopbackInterfacesInOrder) {
    network_.local = GetParam().local;
    network_.list = GetParam().interfaces;
    if (GetParam().expected.empty()) {
        EXPECT_EQ(failure(), "Unable to resolve primary IPv4 address");
    } else {
        EXPECT_EQ(resolver_.resolvePrimaryIpv4(), GetParam().expected);
    }
    EXPECT_EQ(network_.interfaceListings, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrimaryIpv4ResolverScanTest,
    ::testing::Values(
        ScanCase{"LoopbackSourceSkipsLoopbackAddresses",
                 {127, 0, 0, 1},
                 {Interface{"lo", true, true, {{127, 0, 0, 1}}},
                  Interface{"eth0", true, false, {{127, 0, 0, 2}, kIpv6, {192, 168, 1, 5}, {10, 0, 0, 1}}}},
                 "192.168.1.5"},
        ScanCase{"Ipv6SourceLeadsToTheScan", kIpv6, {Interface{"eth0", true, false, {{10, 9, 8, 7}}}}, "10.9.8.7"},
        ScanCase{"NoSourceAddressLeadsToTheScan", {}, {Interface{"eth0", true, false, {{10, 9, 8, 7}}}}, "10.9.8.7"},
        ScanCase{"FirstInterfaceInListOrder",
                 {127, 0, 0, 1},
                 {Interface{"wlan0", true, false, {kIpv6}}, Interface{"eth1", true, false, {{169, 254, 0, 9}}},
                  Interface{"eth0", true, false, {{10, 0, 0, 1}}}},
                 "169.254.0.9"},
        ScanCase{"DownInterfaceIsSkipped",
                 {127, 0, 0, 1},
                 {Interface{"lo", true, true, {{127, 0, 0, 1}}}, Interface{"eth0", false, false, {{10, 0, 0, 1}}}},
                 ""},
        ScanCase{"LoopbackInterfaceIsSkippedWhateverItsAddress",
                 {127, 0, 0, 1},
                 {Interface{"lo", true, true, {{10, 0, 0, 1}}}},
                 ""},
        ScanCase{"OnlyIpv6", {127, 0, 0, 1}, {Interface{"eth0", true, false, {kIpv6}}}, ""},
        ScanCase{"NoInterfaces", {127, 0, 0, 1}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrimaryIpv4ResolverTest, SystemErrorsReachTheCallerUnchanged) {
    network_.socketError = "Cannot connect UDP socket to 8.8.8.8:53: Network is unreachable";
    network_.list = {Interface{"eth0", true, false, {{10, 0, 0, 1}}}};
    try {
        resolver_.resolvePrimaryIpv4();
        FAIL() << "expected an error";
    } catch (const common::IoError& error) {
        EXPECT_STREQ(error.what(), "Cannot connect UDP socket to 8.8.8.8:53: Network is unreachable");
    }
    EXPECT_EQ(network_.interfaceListings, 0);

    network_.socketError.reset();
    network_.local = {127, 0, 0, 1};
    network_.listingError = "Cannot list network interfaces: Out of memory";
    EXPECT_THROW(resolver_.resolvePrimaryIpv4(), common::IoError);
}

TEST(PrimaryIpv4ResolverHostTest, HostAnswersWithAnAddressOrTheFailure) {
    // Whatever this host's network looks like: a dotted-decimal address outside 127/8, the
    // failure message, or a system error when there is no route at all.
    try {
        const auto address = PrimaryIpv4Resolver().resolvePrimaryIpv4();
        EXPECT_THAT(address, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"));
        EXPECT_THAT(address, ::testing::Not(::testing::StartsWith("127.")));
    } catch (const common::IllegalStateError& error) {
        EXPECT_STREQ(error.what(), "Unable to resolve primary IPv4 address");
    } catch (const common::IoError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("Cannot connect UDP socket to "));
    }
}

}  // namespace
}  // namespace halyard::host
