// This collector as the controller knows it (part of the check-in answer).
#pragma once

#include <cstdint>
#include <string>

namespace halyard::controller {

// The defaults matter: a member that is absent from the answer, or a null number or flag, leaves
// them standing.
struct CollectorResponse {
    std::int64_t id = 0;
    std::int64_t asn = 0;
    std::string peeringIpV4;
    std::string peeringIpV6;
    bool isEnabled = false;

    bool operator==(const CollectorResponse&) const = default;
    std::string toString() const;
};

}  // namespace halyard::controller
