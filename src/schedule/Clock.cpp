#include "schedule/Clock.hpp"

#include <cstdlib>
#include <string>

namespace halyard::schedule {

const date::time_zone* hostTimeZone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        try {
            return date::locate_zone(name);
        } catch (const std::exception&) {
            // The C library treats an unknown TZ as UTC; so do we.
            return date::locate_zone("UTC");
        }
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return date::locate_zone("UTC");
    }
}

}  // namespace halyard::schedule
