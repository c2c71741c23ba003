/*
 * Exercises one real alarm through each way a wait can end: an instant that is past or comes due,
 * a process stop, and an interrupt. The order matters, because an interrupt persists on the alarm
 * and so has to come last.
 */
#include "schedule/SystemWallClockAlarm.hpp"

#include <gtest/gtest.h>

#include <future>

#include "common/StopToken.hpp"

namespace halyard::schedule {
namespace {

using namespace std::chrono_literals;
using Wake = WallClockAlarm::Wake;

TEST(SystemWallClockAlarmTest, EndsAtTheInstantAtAnInterruptAndAtTheProcessStop) {
    SystemWallClockAlarm alarm;
    const auto now = alarm.now();
    EXPECT_EQ(alarm.waitUntil(now - 1h), Wake::DUE);
    EXPECT_EQ(alarm.waitUntil(Clock::Instant()), Wake::DUE);  // the epoch, not a disarmed timer
    EXPECT_EQ(alarm.waitUntil(now + 20ms), Wake::DUE);
    EXPECT_GE(alarm.now(), now + 20ms);

    auto& token = common::StopToken::process();
    token.reset();
    auto stopped = std::async(std::launch::async, [&] { return alarm.waitUntil(std::nullopt); });
    // The timeout shows that the wait is really blocking before the stop is requested.
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    token.requestStop();
    EXPECT_EQ(stopped.get(), Wake::INTERRUPTED);
    // The stop is process-wide, so it is cleared before the next wait, which only
    // alarm.interrupt() should end.
    token.reset();

    auto interrupted = std::async(std::launch::async, [&] { return alarm.waitUntil(alarm.now() + 1h); });
    EXPECT_EQ(interrupted.wait_for(100ms), std::future_status::timeout);
    alarm.interrupt();
    EXPECT_EQ(interrupted.get(), Wake::INTERRUPTED);
    // An interrupt lasts: a stop that came just before a wait began is not lost.
    EXPECT_EQ(alarm.waitUntil(alarm.now() + 1h), Wake::INTERRUPTED);
}

}  // namespace
}  // namespace halyard::schedule
