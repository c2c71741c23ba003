/*
 * Hooks the identity service into the retry policy, so that its credentials are invalidated before
 * a call is repeated.
 */
#include "controller/CheckInRetryListenerRegistrar.hpp"

namespace halyard::controller {

CheckInRetryListenerRegistrar::CheckInRetryListenerRegistrar(CheckInRetryPolicy& retryRegistry,
                                                             IdentityService& identityService)
    : retryRegistry_(retryRegistry), identityService_(identityService) {}

void CheckInRetryListenerRegistrar::install() {
    if (installed_) {
        return;
    }
    installed_ = true;
    // The listener refers to the service itself, not to this registrar, so the service must
    // outlive it.
    retryRegistry_.addRetryListener([&identity = identityService_] { identity.invalidateCredentials(); });
}

}  // namespace halyard::controller
