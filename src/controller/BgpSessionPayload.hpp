#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "controller/BgpSessionState.hpp"
#include "controller/RecordHash.hpp"

namespace halyard::controller {

// One managed BGP session as reported to the controller.
struct BgpSessionPayload {
    std::string ipAddress;
    BgpSessionState state = BgpSessionState::UNKNOWN;
    std::int64_t since = 0;  // epoch seconds of the last state change, 0 when unknown
    bool hasReset = false;

    bool operator==(const BgpSessionPayload&) const = default;
    BgpSessionPayload withHasReset(bool value) const {
        auto copy = *this;
        copy.hasReset = value;
        return copy;
    }
    std::string toString() const;
};

}  // namespace halyard::controller

template <>
struct std::hash<halyard::controller::BgpSessionPayload> {
    std::size_t operator()(const halyard::controller::BgpSessionPayload& p) const noexcept {
        return halyard::controller::detail::hashAll(p.ipAddress, p.state, p.since, p.hasReset);
    }
};
