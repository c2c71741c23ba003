// Puts the agent's Basic authorization on every controller request just before it is sent.
#pragma once

#include "controller/HttpRequest.hpp"
#include "controller/IdentityService.hpp"

namespace halyard::controller {

class BasicAuthRequestInterceptor {
public:
    explicit BasicAuthRequestInterceptor(IdentityService& identityService);

    // Leaves a request that already carries an authorization header (any letter case) alone
    // without loading credentials; otherwise sets "Authorization: Basic <toConfigValue()>".
    // Throws the identity service's error, or common::InvalidArgumentError("Username must not
    // contain a colon"): either way the request must not be sent.
    void apply(HttpRequest& request) const;

private:
    IdentityService& identityService_;
};

}  // namespace halyard::controller
