// Subscribes the credential cache to the retry events of the controller calls, so that a retry
// after a 401 reads the identity file again. Installed once at start-up, after every component
// exists.
#pragma once

#include "controller/CheckInRetryPolicy.hpp"
#include "controller/IdentityService.hpp"

namespace halyard::controller {

class CheckInRetryListenerRegistrar {
public:
    CheckInRetryListenerRegistrar(CheckInRetryPolicy& retryRegistry, IdentityService& identityService);

    // Idempotent: a second call adds no second subscription.
    void install();

private:
    CheckInRetryPolicy& retryRegistry_;
    IdentityService& identityService_;
    bool installed_ = false;
};

}  // namespace halyard::controller
