// Waits for an instant of the wall clock. The wait also ends when the clock is set, so that a
// step is seen when it happens rather than at the instant computed before it, and when it is
// interrupted; nothing else wakes it, so an idle schedule sleeps from one firing to the next.
#pragma once

#include <optional>

#include "schedule/Clock.hpp"

namespace halyard::schedule {

class WallClockAlarm {
public:
    enum class Wake { DUE, CLOCK_SET, INTERRUPTED };

    virtual ~WallClockAlarm() = default;
    // The current instant of the clock this alarm follows.
    virtual Clock::Instant now() const = 0;
    // Blocks until the clock reaches `due` (without one, only the other causes end it), until the
    // clock is set, or until interrupt() is called (INTERRUPTED at once once it was).
    virtual Wake waitUntil(std::optional<Clock::Instant> due) = 0;
    // Ends the wait under way and every later one. Safe to call from any thread.
    virtual void interrupt() = 0;
};

}  // namespace halyard::schedule
