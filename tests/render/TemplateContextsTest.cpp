/*
 * Checks the JSON that two context types hand to the templates, and that the password counts in
 * equality.
 */
#include "render/TemplateContexts.hpp"

#include <gtest/gtest.h>

namespace halyard::render {
namespace {

TEST(TemplateContextsTest, TemplateValuesUseTheTemplatesNamesAndLeaveAnAbsentPasswordOut) {
    // The blanks around the address must come through untrimmed.
    const MonitorProtocol protocol{3, "customer_router_3", " 192.0.2.3 ", 65003, std::nullopt};
    // The whole object is compared, so a password key holding null would fail as well: without a
    // password the key itself is missing.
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

TEST(TemplateContextsTest, RecordsThatDifferOnlyInThePasswordAreNotEqual) {
    const MonitorProtocol a{3, "customer_router_3", "192.0.2.3", 65003, "pw"};
    MonitorProtocol b = a;
    // Equality is shown before the reset, so the password alone accounts for the difference
    // afterwards.
    EXPECT_EQ(a, b);
    b.password.reset();
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halyard::render
