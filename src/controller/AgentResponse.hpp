// The host agent as the controller knows it (part of the check-in answer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "controller/RecordHash.hpp"

namespace halyard::controller {

struct AgentResponse {
    std::int64_t id = 0;
    bool isEnabled = false;
    std::optional<std::string> privateIpAddress;

    bool operator==(const AgentResponse&) const = default;
    std::string toString() const;
};

}  // namespace halyard::controller

template <>
struct std::hash<halyard::controller::AgentResponse> {
    std::size_t operator()(const halyard::controller::AgentResponse& a) const noexcept {
        return halyard::controller::detail::hashAll(a.id, a.isEnabled, a.privateIpAddress);
    }
};
