/*
 * Covers the records passed to the templates in their three roles: as text, where secrets are
 * masked; as JSON values, whose keys must match the names used in the templates; and as hashable
 * values that can be compared and kept in sets.
 */
#include "render/TemplateContexts.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace halyard::render {
namespace {

TEST(TemplateContextsTest, TextFormsMaskPasswordsAndTheBasicValue) {
    const MonitorProtocol withPassword{7, "customer_router_7", "2001:db8::7", 65007, "bgp-secret"};
    const MonitorProtocol withoutPassword{3, "customer_router_3", "192.0.2.3", 65003, std::nullopt};
    const RibInTemplateContext ribIn{true,        false,       "192.0.2.1",       65000,
                                     "192.0.2.2", "192.0.2.1", {withoutPassword}, {withPassword}};
    const GobmpTemplateContext gobmp{"http://127.0.0.1:8778", "NDI6c2VjcmV0"};

    EXPECT_EQ(withPassword.toString(),
              "MonitorProtocol(monitorId=7, protocolName=customer_router_7, ipAddress=2001:db8::7, asn=65007, "
              "password=******)");
    // An absent password shows as null, so the text form still tells whether one is set without
    // revealing it.
    EXPECT_NE(withoutPassword.toString().find("password=null"), std::string::npos);
    EXPECT_EQ(ribIn.toString().find("bgp-secret"), std::string::npos);
    EXPECT_EQ(gobmp.toString(), "GobmpTemplateContext(proxyBaseUrl=http://127.0.0.1:8778, basicAuth=******)");
}

TEST(TemplateContextsTest, TemplateValuesUseTheTemplatesNamesAndLeaveAnAbsentPasswordOut) {
    // The blanks around the address are deliberate: the conversion passes the text on as it is and
    // does not trim it.
    const MonitorProtocol protocol{3, "customer_router_3", " 192.0.2.3 ", 65003, std::nullopt};
    // Comparing the whole object also proves that no password key is present, not even one holding
    // null.
    EXPECT_EQ(
        protocol.toTemplateValues(),
        (nlohmann::json{
            {"monitorId", 3}, {"protocolName", "customer_router_3"}, {"ipAddress", " 192.0.2.3 "}, {"asn", 65003}}));
    const LocRibTemplateContext locRib{false, "192.0.2.2", 65000, "192.0.2.1", "192.0.2.2"};
    EXPECT_EQ(locRib.toTemplateValues(), (nlohmann::json{{"enabled", false},
                                                         {"locRibRouterId", "192.0.2.2"},
                                                         {"collectorAsn", 65000},
                                                         {"ribInNeighborIp", "192.0.2.1"},
                                                         {"bmpCollectorIp", "192.0.2.2"}}));
}

TEST(TemplateContextsTest, EqualRecordsHashAlike) {
    const MonitorProtocol a{3, "customer_router_3", "192.0.2.3", 65003, "pw"};
    MonitorProtocol b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MonitorProtocol>{}(a), std::hash<MonitorProtocol>{}(b));
    // From here a and b differ only in the password, which must be enough to make them unequal.
    b.password.reset();
    EXPECT_NE(a, b);
    // The repeated a collapses into one entry while b stays separate, so three inputs give two
    // elements.
    const std::unordered_set<MonitorProtocol> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace halyard::render
