// One monitor's whole life through the real cycle: bootstrap, restart, observation, an
// unexpected reset, a restart never observed, and the collector switched off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconcile/OrchestratorFixture.hpp"

namespace halyard::reconcile {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kRestart5 = "birdc -s /run/bird.ctl restart customer_router_5_v4";

class MonitorLifecycleScenarioTest : public testing::OrchestratorFixture {
protected:
    // The rib-in listing: monitor 5's session Established since `since` (UTC), or none.
    void sessionSince(std::optional<std::string> since) {
        std::string listing =
            "BIRD 2.0.12 ready.\nAccess restricted\nName       Proto      Table      State  Since         Info\n"
            "device1    Device     ---        up     2027-01-15 07:00:00.000  \n\n";
        if (since) {
            listing += "customer_router_5_v4 BGP        ---        up     " + *since +
                       "  Established   \n  BGP state:          Established\n    Neighbor address: 192.0.2.50\n"
                       "    Neighbor AS:      65005\n    Local AS:         65000\n\n";
        }
        runner_.onExact("birdc -r -s /run/bird.ctl show protocols all", {0, listing, ""});
    }
    std::string resetFile() const {
        return testing::TempDir::read(dir_ / "state/monitor-bgp-session-reset-state.json");
    }
    std::string lastCheckInBody() const { return client_.checkIns.back().toJson(); }
};

TEST_F(MonitorLifecycleScenarioTest, FromInitializingThroughResetsToDisabled) {
    response_.monitors = {testing::monitor(5, "192.0.2.50", true, controller::MonitorLifecycleStage::INITIALIZING)};

    // 1. Initializing, no session yet: nothing to bootstrap.
    sessionSince(std::nullopt);
    freshCycle();
    EXPECT_TRUE(
        logged("Skipping bootstrap for initializing monitor without established BGP session. monitorId=5 "
               "monitorIpAddress=192.0.2.50 sessionState=missing protocolName=customer_router_5_v4"));
    EXPECT_TRUE(client_.bootstraps.empty());

    // 2. Established: pending record, bootstrap call, protocol restart, completed record.
    clock_.advance(61s);
    sessionSince("2027-01-15 08:00:00.000");
    freshCycle();
    EXPECT_THAT(client_.bootstraps, ElementsAre(5));
    EXPECT_THAT(commands(), Contains(kRestart5));
    EXPECT_TRUE(logged("Completed reset for monitor BGP session (customer_router_5_v4)"));
    EXPECT_THAT(resetFile(), HasSubstr("\"RESTART_COMPLETED\""));

    // 3. The restarted session seen with a later since: record removed, no reset flag.
    response_.monitors[0]->lifecycleStage = controller::MonitorLifecycleStage::ENABLED;
    clock_.advance(30s);
    sessionSince("2027-01-15 08:00:05.000");
    freshCycle();
    EXPECT_EQ(resetFile(), "[ ]\n");
    EXPECT_THAT(lastCheckInBody(), HasSubstr("\"hasReset\":false"));
    EXPECT_THAT(commands(), Not(Contains(kRestart5)));

    // 4. A reset Halyard did not ask for: flagged in the next check-in.
    clock_.advance(30s);
    sessionSince("2027-01-15 09:00:00.000");
    freshCycle();
    EXPECT_THAT(lastCheckInBody(), HasSubstr(R"("ipAddress":"192.0.2.50","state":"Established","since":)"));
    EXPECT_THAT(lastCheckInBody(), HasSubstr("\"hasReset\":true"));

    // 5. Bootstrapped again, but the restarted session never shows a later since.
    response_.monitors[0]->lifecycleStage = controller::MonitorLifecycleStage::INITIALIZING;
    clock_.advance(61s);
    freshCycle();
    EXPECT_THAT(commands(), Contains(kRestart5));
    response_.monitors[0]->lifecycleStage = controller::MonitorLifecycleStage::BOOTSTRAPPING;
    clock_.advance(2min);
    freshCycle();  // still awaited
    EXPECT_THAT(resetFile(), HasSubstr("\"RESTART_COMPLETED\""));
    EXPECT_THAT(commands(), Not(Contains(kRestart5)));
    clock_.advance(3min);  // the observation time-out has run out: back to pending, restarted again
    freshCycle();
    EXPECT_TRUE(logged("Moving stale monitor BGP session resets back to pending restart. monitorIds=[5]"));
    EXPECT_THAT(commands(), Contains(kRestart5));
    EXPECT_THAT(resetFile(), HasSubstr("\"RESTART_COMPLETED\""));

    // 6. The collector switched off: both state files emptied before the services stop.
    response_.collector.isEnabled = false;
    std::string resetFileAtStop;
    runner_.on([](const auto& argv) { return argv.size() == 3 && argv[1] == "stop"; },
               [&](const auto&) {
                   if (resetFileAtStop.empty())
                       resetFileAtStop = resetFile();
                   return host::CommandResult{0, "", ""};
               });
    freshCycle();
    EXPECT_EQ(resetFileAtStop, "[ ]\n");
    EXPECT_EQ(testing::TempDir::read(dir_ / "state/monitor-bgp-session-snapshot.json"), "[ ]\n");
    EXPECT_THAT(actions(), ElementsAre("sv stop gobmp-collector", "sv stop bird"));
}

}  // namespace
}  // namespace halyard::reconcile
