// A clock that only moves when a test moves it; a thread may read it while the test sets it.
#pragma once

#include <atomic>
#include <string>

#include "schedule/Clock.hpp"

namespace halyard::testing {

class ManualClock final : public schedule::Clock {
public:
    explicit ManualClock(Instant start = Instant(std::chrono::seconds(1'700'000'000)), const std::string& zone = "UTC")
        : now_(start), zone_(date::locate_zone(zone)) {}
    Instant now() const override { return now_.load(); }
    const schedule::TimeZone* zone() const override { return &zone_; }
    void set(Instant instant) { now_.store(instant); }
    void setMillis(std::int64_t millis) { now_.store(Instant(std::chrono::milliseconds(millis))); }
    template <typename D>
    void advance(D duration) {
        now_.store(now_.load() + std::chrono::duration_cast<Instant::duration>(duration));
    }

private:
    std::atomic<Instant> now_;
    schedule::TimeZone zone_;
};

}  // namespace halyard::testing
