// The system clock's alarm: a timerfd on CLOCK_REALTIME at the due instant, which the kernel
// also ends when the clock is set, beside an eventfd for interrupt() and the process stop token.
#pragma once

#include <chrono>
#include <optional>

#include "common/UniqueFd.hpp"
#include "schedule/WallClockAlarm.hpp"

namespace halyard::schedule {

class SystemWallClockAlarm final : public WallClockAlarm {
public:
    // Throws common::IoError when the timer or the event cannot be created.
    SystemWallClockAlarm();
    SystemWallClockAlarm(const SystemWallClockAlarm&) = delete;
    SystemWallClockAlarm& operator=(const SystemWallClockAlarm&) = delete;

    Clock::Instant now() const override { return std::chrono::system_clock::now(); }
    // Also INTERRUPTED when the process stop token fires.
    Wake waitUntil(std::optional<Clock::Instant> due) override;
    void interrupt() override;

private:
    common::UniqueFd timerFd_;
    common::UniqueFd interruptFd_;
};

}  // namespace halyard::schedule
