// A clock that only moves when a test moves it.
#pragma once

#include <string>

#include "schedule/Clock.hpp"

namespace halyard::testing {

class ManualClock final : public schedule::Clock {
public:
    explicit ManualClock(Instant start = Instant(std::chrono::seconds(1'700'000'000)), const std::string& zone = "UTC")
        : now_(start), zone_(date::locate_zone(zone)) {}
    Instant now() const override { return now_; }
    const date::time_zone* zone() const override { return zone_; }
    void set(Instant instant) { now_ = instant; }
    void setMillis(std::int64_t millis) { now_ = Instant(std::chrono::milliseconds(millis)); }
    template <typename D>
    void advance(D duration) {
        now_ += std::chrono::duration_cast<Instant::duration>(duration);
    }

private:
    Instant now_;
    const date::time_zone* zone_;
};

}  // namespace halyard::testing
