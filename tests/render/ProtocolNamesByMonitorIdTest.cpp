/*
 * Pins the insertion-ordered map from monitor id to protocol name: a repeated id is renamed in
 * place, and equality depends on order too.
 */
#include "render/ProtocolNamesByMonitorId.hpp"

#include <gtest/gtest.h>

namespace halyard::render {
namespace {

TEST(ProtocolNamesByMonitorIdTest, AnIdPutAgainKeepsItsPositionAndTakesTheNewName) {
    ProtocolNamesByMonitorId names;
    names.put(12, "customer_router_12_v4");
    names.put(-5, "customer_router_-5_v4");
    names.put(12, "customer_router_12_v6");

    EXPECT_EQ(names.entries(), (std::vector<ProtocolNamesByMonitorId::Entry>{{12, "customer_router_12_v6"},
                                                                             {-5, "customer_router_-5_v4"}}));
    // ASSERT, because the next line dereferences the result.
    ASSERT_NE(names.find(-5), nullptr);
    EXPECT_EQ(*names.find(-5), "customer_router_-5_v4");
    EXPECT_EQ(names.find(7), nullptr);
    EXPECT_FALSE(names.contains(7));
    // The list constructor follows put: 12 enters as "x" and is renamed where it stands, ahead of
    // -5.
    EXPECT_EQ(names,
              (ProtocolNamesByMonitorId{{12, "x"}, {-5, "customer_router_-5_v4"}, {12, "customer_router_12_v6"}}));
    EXPECT_NE(names, (ProtocolNamesByMonitorId{{-5, "customer_router_-5_v4"}, {12, "customer_router_12_v6"}}));
}

}  // namespace
}  // namespace halyard::render
