// The body of the check-in call: the sessions reported in this cycle.
#pragma once

#include <string>
#include <vector>

#include "controller/BgpSessionPayload.hpp"

namespace halyard::controller {

struct CheckInRequest {
    std::vector<BgpSessionPayload> bgpSessions;

    bool operator==(const CheckInRequest&) const = default;
    // One compact JSON object: {"bgpSessions":[{"ipAddress":..,"state":..,"since":..,"hasReset":..}]},
    // members in declaration order, all four session members always present, states as wire texts.
    // Bytes that are not UTF-8 in an address are replaced by U+FFFD rather than failing the cycle.
    std::string toJson() const;
    std::string toString() const;
};

}  // namespace halyard::controller
