// This collector as the controller knows it (part of the check-in answer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "controller/RecordHash.hpp"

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

template <>
struct std::hash<halyard::controller::CollectorResponse> {
    // Uses the same five members as the comparison, so equal records hash alike; a new member
    // should be added here by hand.
    std::size_t operator()(const halyard::controller::CollectorResponse& c) const noexcept {
        return halyard::controller::detail::hashAll(c.id, c.asn, c.peeringIpV4, c.peeringIpV6, c.isEnabled);
    }
};
