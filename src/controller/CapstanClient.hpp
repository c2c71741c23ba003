// The controller API as Halyard calls it, through the host's local HTTP proxy.
#pragma once

#include <cstdint>
#include <optional>

#include "controller/CheckInRequest.hpp"
#include "controller/CheckInResponse.hpp"

namespace halyard::controller {

class CapstanClient {
public:
    virtual ~CapstanClient() = default;

    // POST "/check-in" with the request as JSON. No document when the success answer has no
    // body. Errors: common::HttpClientError (status outside 200..299 with the whole body, or a
    // success body that is not a CheckInResponse: its status, no body), common::RetryableHttpError
    // (transport failure as cause, or an error answer with "Retry-After"), or the error of
    // preparing the request (identity file, colon in the agent id).
    virtual std::optional<CheckInResponse> checkIn(const CheckInRequest& request) = 0;
    // POST "/monitors/{monitorId}/bootstrap" without a body; the answer body is not read.
    // Errors as for checkIn.
    virtual void bootstrapMonitor(std::int64_t monitorId) = 0;
};

}  // namespace halyard::controller
