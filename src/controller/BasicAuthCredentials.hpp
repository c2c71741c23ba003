// The agent's id and token, as the controller calls and the BMP collector use them.
#pragma once

#include <string>

namespace halyard::controller {

struct BasicAuthCredentials {
    std::string username;  // the agent id
    std::string password;  // the agent token: a secret

    bool operator==(const BasicAuthCredentials&) const = default;
    // Standard Base64 (with "=" padding, no line breaks) of username ":" password; a colon in
    // the username is encoded like any other byte. The result is as secret as the token.
    std::string toConfigValue() const;
};

}  // namespace halyard::controller
