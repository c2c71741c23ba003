// The check-in service through which the rest of the system calls the controller, and the
// sorting of a failed check-in into its three log lines.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "controller/CapstanClient.hpp"
#include "logging/Logger.hpp"

namespace halyard::controller {

class CheckInApiService {
public:
    explicit CheckInApiService(CapstanClient& collectorControllerClient);

    // Pass the client's result and errors through unchanged.
    std::optional<CheckInResponse> checkIn(const CheckInRequest& request);
    void bootstrapMonitor(std::int64_t monitorId);

    // The cycle's check-in step; never fails. A failed check-in logs exactly one line on `log`
    // (the cycle's own logger) and gives nothing, as does an answer without a body (no line):
    // - warning "Skipping controller check-in because <proxyBaseUrl> is currently unreachable. ..."
    // - warning "Skipping controller check-in because the controller does not know this collector yet. ..."
    // - error "Skipping controller check-in because an unexpected error occurred: <summary>. ..."
    // `proxyBaseUrl` is `halyard.proxy.base-url` as configured (without "/control/bgp").
    std::optional<CheckInResponse> performCheckIn(const CheckInRequest& request, std::string_view proxyBaseUrl,
                                                  const logging::Logger& log);

    // The error itself is the retryable HTTP error, or some error of its cause chain is a
    // connect, time-out or unknown-host error.
    static bool isTransientControllerConnectivityFailure(const std::exception_ptr& error);
    // Some HTTP client error of the chain has status 404 and a body holding exactly
    // "title":"Collector not found" (compact JSON, case-sensitive).
    static bool isMissingCollectorCheckInResponse(const std::exception_ptr& error);
    // "HTTP <status> from controller" [+ " (<title>)"] for the first HTTP client error of the
    // chain, the title taken raw from the body; else common::summarizeThrowable(error).
    static std::string summarizeCheckInFailure(const std::exception_ptr& error);

private:
    CapstanClient& collectorControllerClient_;
};

}  // namespace halyard::controller
