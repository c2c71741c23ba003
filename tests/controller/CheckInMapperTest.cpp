/*
 * Checks how a check-in answer becomes the snapshot: single fields, the order of monitors, the
 * derived list of enabled ones, and the failure on an empty entry. Each test starts from
 * response(), which leaves the monitors empty, and adds what it needs. ids() reduces a monitor
 * list to its ids, so that order and membership fit in one comparison.
 */
#include "controller/CheckInMapper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/CheckInAnswers.hpp"

namespace halyard::controller {

namespace {

using testing::monitor;

// The two enabled flags differ, so a mapping that swapped agent and collector would fail.
CheckInResponse response() {
    CheckInResponse r;
    r.agent = AgentResponse{11, false, "10.0.0.9"};
    r.collector = CollectorResponse{22, 64512, "192.0.2.1", "2001:DB8::1", true};
    return r;
}

std::vector<std::int64_t> ids(const std::vector<BgpMonitor>& monitors) {
    std::vector<std::int64_t> out;
    for (const auto& m : monitors)
        out.push_back(m.monitorId);
    return out;
}

}  // namespace

TEST(CheckInMapperTest, MapsFieldByFieldKeepingAnswerOrder) {
    auto r = response();
    // The addresses are passed on as sent, blank included.
    auto seven = monitor(7, " 192.0.2.7");
    seven.password = "s3cret";
    // Disabled, so id 3 stays in the snapshot's 7, 3, 5 but is dropped from the enabled 7, 5.
    auto three = monitor(3, " 192.0.2.3", false);
    three.password = "";
    r.monitors = {seven, three, monitor(5, " 192.0.2.5")};

    auto snapshot = CheckInMapper().fromGrpc(r);

    EXPECT_EQ(snapshot.agentId, 11);
    EXPECT_FALSE(snapshot.agentEnabled);
    EXPECT_EQ(snapshot.collectorAsn, 64512);
    EXPECT_TRUE(snapshot.collectorEnabled);
    EXPECT_EQ(snapshot.collector, (BgpCollector{22, "192.0.2.1", "2001:DB8::1"}));
    // Asserted rather than expected, because the lines below index into three elements.
    ASSERT_EQ(ids(snapshot.monitors), (std::vector<std::int64_t>{7, 3, 5}));
    EXPECT_EQ(snapshot.monitors[0], (BgpMonitor{7, " 192.0.2.7", true, 65007, "s3cret"}));
    EXPECT_EQ(snapshot.monitors[1].password, std::optional<std::string>(""));
    EXPECT_EQ(snapshot.monitors[2].password, std::nullopt);
    EXPECT_EQ(ids(snapshot.enabledMonitors()), (std::vector<std::int64_t>{7, 5}));
    EXPECT_EQ(snapshot.monitors.size(), 3u);  // enabledMonitors() leaves the snapshot alone
}

TEST(CheckInMapperTest, NoMonitorsGivesEmptyLists) {
    auto snapshot = CheckInMapper().fromGrpc(response());
    EXPECT_TRUE(snapshot.monitors.empty());
    EXPECT_TRUE(snapshot.enabledMonitors().empty());
}

TEST(CheckInMapperTest, AnEmptyMonitorEntryFailsTheMapping) {
    auto r = response();
    r.monitors = {monitor(1, " 192.0.2.1"), std::nullopt};
    try {
        CheckInMapper().fromGrpc(r);
        FAIL();
    } catch (const common::IllegalStateError& error) {
        // The position counts from one: the empty entry is monitors[1], reported as index 2.
        EXPECT_STREQ(error.what(), "Check-in response holds an empty monitor entry at index 2");
    }
}

}  // namespace halyard::controller
