/*
 * Checks how long RestartAttemptThrottle holds back another restart of the same key after a
 * recorded attempt. A manual clock is moved by hand, so each expected remainder is exact and no
 * test sleeps. The throttle is built on the fixture's properties and clock, and the tests change
 * both after construction to show that they are consulted on each query.
 */
#include "host/RestartAttemptThrottle.hpp"

#include <gtest/gtest.h>

#include "support/ManualClock.hpp"

namespace halyard::host {
namespace {

using namespace std::chrono_literals;

class RestartAttemptThrottleTest : public ::testing::Test {
protected:
    void expectRemaining(const std::string& key, std::chrono::nanoseconds remaining) {
        EXPECT_EQ(throttle_.remainingGracePeriod(key), remaining) << key;
        // The two answers always agree.
        EXPECT_EQ(throttle_.shouldAttemptRestart(key), remaining == 0ns) << key;
    }

    // Declared ahead of throttle_ because members are built in declaration order and the throttle
    // takes both this and the clock.
    config::CollectorConfigurationProperties properties_;
    // 2023-11-14 12:00:00 UTC.
    testing::ManualClock clock_{testing::ManualClock::Instant(1'699'963'200s)};
    RestartAttemptThrottle throttle_{properties_, clock_};
};

TEST_F(RestartAttemptThrottleTest, UnrecordedKeyIsAllowed) {
    expectRemaining("bird", 0ns);
}

// The 60 seconds are the default of the properties. The attempt is allowed again at exactly 60 s,
// while at 59.999 s one millisecond still remains.
TEST_F(RestartAttemptThrottleTest, GracePeriodEndsExactlyAfterSixtySeconds) {
    throttle_.recordRestartAttempt("bird");
    expectRemaining("bird", 60s);
    clock_.advance(59'999ms);
    expectRemaining("bird", 1ms);
    clock_.advance(1ms);
    expectRemaining("bird", 0ns);
    clock_.advance(1h);
    expectRemaining("bird", 0ns);
}

TEST_F(RestartAttemptThrottleTest, KeysAreIndependentAndRecordingAgainMovesTheGracePeriod) {
    throttle_.recordRestartAttempt("bird");
    clock_.advance(40s);
    throttle_.recordRestartAttempt("bird-protocol:customer_router_7_v4");
    expectRemaining("bird", 20s);
    expectRemaining("bird-protocol:customer_router_7_v4", 60s);
    expectRemaining("bird-protocol:bird", 0ns);
    expectRemaining("gobmp-collector", 0ns);

    // The new record starts a full 60 s again, so 30 s later 30 s remain. Counted from the first
    // record, 70 s would have passed and nothing would be left.
    throttle_.recordRestartAttempt("bird");
    clock_.advance(30s);
    expectRemaining("bird", 30s);
}

// The period is not stored with the record: 10 s after it, a change to 5 minutes gives 300 - 10 =
// 290 s. Results below zero are reported as zero.
TEST_F(RestartAttemptThrottleTest, GracePeriodIsReadAtEveryCall) {
    throttle_.recordRestartAttempt("bird");
    clock_.advance(10s);
    properties_.supervisor.restartGracePeriod = 5min;
    expectRemaining("bird", 290s);
    properties_.supervisor.restartGracePeriod = 0s;
    expectRemaining("bird", 0ns);
    properties_.supervisor.restartGracePeriod = -5s;
    expectRemaining("bird", 0ns);
}

TEST_F(RestartAttemptThrottleTest, ZeroOrNegativeGraceAllowsAnAttemptRightAfterARecord) {
    for (auto grace : {config::Duration(0s), config::Duration(-1s)}) {
        properties_.supervisor.restartGracePeriod = grace;
        throttle_.recordRestartAttempt("bird");
        expectRemaining("bird", 0ns);
    }
}

// Elapsed time is -10 s here, so 60 - (-10) = 70 s remain; the result is not capped at the grace
// period.
TEST_F(RestartAttemptThrottleTest, ClockSetBackLengthensTheWait) {
    throttle_.recordRestartAttempt("bird");
    clock_.advance(-10s);
    expectRemaining("bird", 70s);
}

// Subtracting an elapsed time of -1 s from the largest duration would overflow, so the result
// stays at the maximum. Two seconds later the elapsed time is +1 s and plain subtraction works
// again.
TEST_F(RestartAttemptThrottleTest, HugeGracePeriodDoesNotOverflow) {
    properties_.supervisor.restartGracePeriod = config::Duration::max();
    throttle_.recordRestartAttempt("bird");
    clock_.advance(-1s);
    expectRemaining("bird", config::Duration::max());
    clock_.advance(2s);
    expectRemaining("bird", config::Duration::max() - 1s);
}

// Records live in the instance, so a second throttle on the same clock and properties allows the
// key at once.
TEST_F(RestartAttemptThrottleTest, ANewThrottleRemembersNothing) {
    throttle_.recordRestartAttempt("bird");
    RestartAttemptThrottle restarted(properties_, clock_);
    EXPECT_TRUE(restarted.shouldAttemptRestart("bird"));
    EXPECT_EQ(restarted.remainingGracePeriod("bird"), 0ns);
}

}  // namespace
}  // namespace halyard::host
