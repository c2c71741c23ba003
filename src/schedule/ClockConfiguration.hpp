// Makes the clock component: the system clock in the host's time zone as found at start-up.
#pragma once

#include <memory>

#include "schedule/Clock.hpp"

namespace halyard::schedule {

class ClockConfiguration {
public:
    // A new system clock in the host's zone; the start-up calls this once and shares the result
    // with every component that reads the time.
    static std::shared_ptr<Clock> clock();
};

}  // namespace halyard::schedule
