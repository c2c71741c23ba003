#pragma once

#include <cstdint>
#include <string>

#include "controller/BgpSessionState.hpp"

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
