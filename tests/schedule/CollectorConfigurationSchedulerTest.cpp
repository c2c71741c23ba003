#include "schedule/CollectorConfigurationScheduler.hpp"

#include <gtest/gtest.h>

#include "support/CapturingLogSink.hpp"

namespace halyard::schedule {
namespace {

TEST(CollectorConfigurationSchedulerTest, RunsOneCycleAndReturnsNormally) {
    testing::CapturingLogSink logs;
    reconcile::CollectorConfigurationOrchestrator orchestrator;
    CollectorConfigurationScheduler scheduler(orchestrator);

    EXPECT_NO_THROW(scheduler.run());
    EXPECT_NO_THROW(scheduler.run());
    EXPECT_TRUE(logs.messages(spdlog::level::err).empty());
}

}  // namespace
}  // namespace halyard::schedule
