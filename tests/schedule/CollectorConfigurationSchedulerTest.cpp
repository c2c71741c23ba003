/*
 * Runs the scheduler twice against the fixture's orchestrator and checks that two runs give two
 * check-ins and a logged refresh result.
 */
#include "schedule/CollectorConfigurationScheduler.hpp"

#include <gtest/gtest.h>

#include "reconcile/OrchestratorFixture.hpp"

namespace halyard::schedule {
namespace {

class CollectorConfigurationSchedulerTest : public testing::OrchestratorFixture {};

TEST_F(CollectorConfigurationSchedulerTest, EachRunIsOneWholeCycle) {
    CollectorConfigurationScheduler scheduler(orchestrator_);
    EXPECT_NO_THROW(scheduler.run());
    EXPECT_NO_THROW(scheduler.run());
    EXPECT_EQ(client_.checkIns.size(), 2u);
    EXPECT_TRUE(
        logged("Config refresh completed for agentId=7, collectorId=3, results={ribIn=UNCHANGED, locRib=UNCHANGED, "
               "bmpCollector=UNCHANGED}"));
    // A run that caught and logged a failure would still pass EXPECT_NO_THROW, so the error log is
    // checked too.
    EXPECT_TRUE(log_.messages(spdlog::level::err).empty());
}

}  // namespace
}  // namespace halyard::schedule
