#include "controller/BasicAuthRequestInterceptor.hpp"

#include "common/Errors.hpp"

namespace halyard::controller {

BasicAuthRequestInterceptor::BasicAuthRequestInterceptor(IdentityService& identityService)
    : identityService_(identityService) {}

void BasicAuthRequestInterceptor::apply(HttpRequest& request) const {
    if (request.hasHeader("Authorization")) {
        return;
    }
    auto credentials = identityService_.getCredentials();
    // Basic authorization cannot carry a colon in the user id: the receiver would split there.
    if (credentials.username.find(':') != std::string::npos) {
        throw common::InvalidArgumentError("Username must not contain a colon");
    }
    request.setHeader("Authorization", "Basic " + credentials.toConfigValue());
}

}  // namespace halyard::controller
