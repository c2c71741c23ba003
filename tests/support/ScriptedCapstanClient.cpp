/*
 * Records each call before deciding its outcome, so failed calls appear in the lists too. An
 * exception given at construction then wins over the callbacks and the failing set.
 */
#include "support/ScriptedCapstanClient.hpp"

#include "common/Errors.hpp"

namespace halyard::testing {

std::optional<controller::CheckInResponse> ScriptedCapstanClient::checkIn(const controller::CheckInRequest& request) {
    checkIns.push_back(request);
    if (everyCallFails_) {
        std::rethrow_exception(everyCallFails_);
    }
    return onCheckIn ? onCheckIn(request) : std::nullopt;
}

void ScriptedCapstanClient::bootstrapMonitor(std::int64_t monitorId) {
    bootstraps.push_back(monitorId);
    if (everyCallFails_) {
        std::rethrow_exception(everyCallFails_);
    }
    if (onBootstrap) {
        onBootstrap(monitorId);
    }
    // Looked up after the callback, so onBootstrap can add or remove this monitor and still change
    // the outcome of the current call.
    if (failingBootstraps.count(monitorId) != 0) {
        throw common::RetryableHttpError("I/O error on POST request: Connection refused",
                                         std::make_exception_ptr(common::ConnectError("Connection refused")));
    }
}

}  // namespace halyard::testing
