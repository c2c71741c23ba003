/*
 * Builds a new system clock, looking up the host zone each call.
 */
#include "schedule/ClockConfiguration.hpp"

namespace halyard::schedule {

std::shared_ptr<Clock> ClockConfiguration::clock() {
    return std::make_shared<SystemClock>(hostTimeZone());
}

}  // namespace halyard::schedule
