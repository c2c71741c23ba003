// The agent's id and token, as the controller calls and the BMP collector use them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "controller/RecordHash.hpp"

namespace halyard::controller {

struct BasicAuthCredentials {
    std::string username;  // the agent id
    std::string password;  // the agent token: a secret, never shown by toString()

    bool operator==(const BasicAuthCredentials&) const = default;
    // Standard Base64 (with "=" padding, no line breaks) of username ":" password; a colon in
    // the username is encoded like any other byte. The result is as secret as the token.
    std::string toConfigValue() const;
    std::string toString() const;
};

}  // namespace halyard::controller

template <>
struct std::hash<halyard::controller::BasicAuthCredentials> {
    std::size_t operator()(const halyard::controller::BasicAuthCredentials& c) const noexcept {
        return halyard::controller::detail::hashAll(c.username, c.password);
    }
};
