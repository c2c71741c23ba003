// The clock: the current instant together with the host's time zone. Components whose logic
// depends on time read it from here, so tests can use a manual clock.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <memory>

namespace halyard::schedule {

class Clock {
public:
    using Instant = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual const date::time_zone* zone() const = 0;
    std::int64_t nowMillis() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    }
};

// The host's time zone: `TZ` when it is set (a zone name, optionally after ":"), else
// /etc/localtime; UTC when neither names a known zone.
const date::time_zone* hostTimeZone();

// The system clock in a fixed zone (the host zone, found once at start-up).
class SystemClock final : public Clock {
public:
    explicit SystemClock(const date::time_zone* zone = hostTimeZone()) : zone_(zone) {}
    Instant now() const override { return std::chrono::system_clock::now(); }
    const date::time_zone* zone() const override { return zone_; }

private:
    const date::time_zone* zone_;
};

}  // namespace halyard::schedule
