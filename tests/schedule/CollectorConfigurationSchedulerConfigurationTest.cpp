/*
 * Checks how scheduleFor turns configuration properties, or a bare flag and expression, into an
 * optional CronExpression. A false flag or a lone dash gives no schedule, while a malformed
 * expression throws InvalidArgumentError once the flag is true.
 */
#include "schedule/CollectorConfigurationSchedulerConfiguration.hpp"

#include <gtest/gtest.h>

#include "common/Errors.hpp"

namespace halyard::schedule {
namespace {

using Configuration = CollectorConfigurationSchedulerConfiguration;

TEST(CollectorConfigurationSchedulerConfigurationTest, SchedulesTheDefaultExpression) {
    config::CollectorConfigurationProperties properties;
    auto schedule = Configuration::scheduleFor(properties);
    ASSERT_TRUE(schedule.has_value());
    // Equality goes by the times matched, not by spelling, so the default may be written
    // differently from this list.
    EXPECT_EQ(*schedule, CronExpression::parse("0,30 * * * * *"));
    EXPECT_EQ(Configuration::scheduleFor(true, "@hourly"), CronExpression::parse("0 0 * * * *"));
}

TEST(CollectorConfigurationSchedulerConfigurationTest, SchedulesNothingWhenSwitchedOff) {
    EXPECT_FALSE(Configuration::scheduleFor(false, "*/30 * * * * *").has_value());
    // The expression is not even read when the schedule is off.
    EXPECT_FALSE(Configuration::scheduleFor(false, "not a cron expression").has_value());
    EXPECT_FALSE(Configuration::scheduleFor(true, "-").has_value());

    config::CollectorConfigurationProperties properties;
    properties.enabled = false;
    EXPECT_FALSE(Configuration::scheduleFor(properties).has_value());
}

TEST(CollectorConfigurationSchedulerConfigurationTest, RefusesAnInvalidExpression) {
    EXPECT_THROW(Configuration::scheduleFor(true, "*/30 * * * *"), common::InvalidArgumentError);
    EXPECT_THROW(Configuration::scheduleFor(true, ""), common::InvalidArgumentError);
    // Only the bare dash turns the schedule off; with spaces around it, it counts as an invalid
    // expression and throws.
    EXPECT_THROW(Configuration::scheduleFor(true, " - "), common::InvalidArgumentError);
}

}  // namespace
}  // namespace halyard::schedule
