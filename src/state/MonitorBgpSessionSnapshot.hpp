#pragma once

#include <cstdint>
#include <string>

namespace halyard::state {

// One enabled monitor's BGP session as last observed.
struct MonitorBgpSessionSnapshot {
    std::int64_t monitorId = 0;
    std::string ipAddress;   // the monitor's address as the caller gave it
    std::int64_t since = 0;  // epoch seconds of the session's last state change

    bool operator==(const MonitorBgpSessionSnapshot&) const = default;
    std::string toString() const;
};

}  // namespace halyard::state
