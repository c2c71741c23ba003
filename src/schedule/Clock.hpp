// The clock: the current instant together with the host's time zone. Components whose logic
// depends on time read it from here, so tests can use a manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "schedule/TimeZone.hpp"

namespace halyard::schedule {

class Clock {
public:
    using Instant = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual const TimeZone* zone() const = 0;
    std::int64_t nowMillis() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    }
};

// The system clock in a fixed zone (the host zone, found once at start-up).
class SystemClock final : public Clock {
public:
    explicit SystemClock(TimeZone zone = hostTimeZone()) : zone_(std::move(zone)) {}
    Instant now() const override { return std::chrono::system_clock::now(); }
    const TimeZone* zone() const override { return &zone_; }

private:
    TimeZone zone_;
};

}  // namespace halyard::schedule
