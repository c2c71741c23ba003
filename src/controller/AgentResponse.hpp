// The host agent as the controller knows it (part of the check-in answer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halyard::controller {

struct AgentResponse {
    std::int64_t id = 0;
    bool isEnabled = false;
    std::optional<std::string> privateIpAddress;

    bool operator==(const AgentResponse&) const = default;
    std::string toString() const;
};

}  // namespace halyard::controller
