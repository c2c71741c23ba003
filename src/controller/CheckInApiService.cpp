#include "controller/CheckInApiService.hpp"

#include <functional>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::controller {

namespace {

constexpr std::string_view kRetryNote = " The manager will retry on the next scheduled run.";
// Bounds the walk, in case a cause chain ever loops back on itself.
constexpr int kMaxChainDepth = 32;

// Calls `visit` for the error and each cause in turn until it returns true; returns whether it did.
bool anyInChain(const std::exception_ptr& error, const std::function<bool(const std::exception&)>& visit) {
    // An exception_ptr reveals its type only when rethrown, so each link is thrown and caught
    // here. An error without a cause leaves `current` null and ends the walk.
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < kMaxChainDepth; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (visit(e)) {
                return true;
            }
            current = common::causeOf(e);
        } catch (...) {
            // Something not derived from std::exception can be neither shown to `visit` nor asked
            // for a cause.
            return false;
        }
    }
    return false;
}

// Walks the chain as anyInChain does, but hands the error itself back. The returned pointer is
// valid only while `holder` keeps its reference, so the caller must let `holder` live as long as
// it uses the result.
const common::HttpClientError* firstHttpClientError(const std::exception_ptr& error, std::exception_ptr& holder) {
    const common::HttpClientError* found = nullptr;
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < kMaxChainDepth && !found; ++depth) {
        try {
            // The first matching handler wins, so the HttpClientError one stands before the
            // general one. It does not advance `current`; the `!found` condition ends the loop.
            std::rethrow_exception(current);
        } catch (const common::HttpClientError& e) {
            holder = current;  // keeps the object alive for the caller
            found = &e;
        } catch (const std::exception& e) {
            current = common::causeOf(e);
        } catch (...) {
            current = nullptr;
        }
    }
    return found;
}

}  // namespace

CheckInApiService::CheckInApiService(CapstanClient& collectorControllerClient)
    : collectorControllerClient_(collectorControllerClient) {}

std::optional<CheckInResponse> CheckInApiService::checkIn(const CheckInRequest& request) {
    return collectorControllerClient_.checkIn(request);
}

void CheckInApiService::bootstrapMonitor(std::int64_t monitorId) {
    collectorControllerClient_.bootstrapMonitor(monitorId);
}

std::optional<CheckInResponse> CheckInApiService::performCheckIn(const CheckInRequest& request,
                                                                 std::string_view proxyBaseUrl,
                                                                 const logging::Logger& log) {
    try {
        return checkIn(request);
    } catch (...) {
        auto error = std::current_exception();
        if (isTransientControllerConnectivityFailure(error)) {
            log.warn("Skipping controller check-in because " + std::string(proxyBaseUrl) +
                     " is currently unreachable." + std::string(kRetryNote));
        } else if (isMissingCollectorCheckInResponse(error)) {
            log.warn("Skipping controller check-in because the controller does not know this collector yet." +
                     std::string(kRetryNote));
        } else {
            log.error("Skipping controller check-in because an unexpected error occurred: " +
                      summarizeCheckInFailure(error) + "." + std::string(kRetryNote));
        }
        return std::nullopt;
    }
}

bool CheckInApiService::isTransientControllerConnectivityFailure(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    // RetryableHttpError counts only as the outermost error, so it is tested apart from the chain.
    // Any other type falls through the empty handler to the walk below.
    try {
        std::rethrow_exception(error);
    } catch (const common::RetryableHttpError&) {
        return true;
    } catch (...) {
    }
    return anyInChain(error, [](const std::exception& e) {
        return dynamic_cast<const common::ConnectError*>(&e) != nullptr ||
               dynamic_cast<const common::TimeoutError*>(&e) != nullptr ||
               dynamic_cast<const common::UnknownHostError*>(&e) != nullptr;
    });
}

bool CheckInApiService::isMissingCollectorCheckInResponse(const std::exception_ptr& error) {
    // Status and body must match on the same error; a 404 with another title does not count, and
    // the walk goes on to its cause.
    return anyInChain(error, [](const std::exception& e) {
        const auto* http = dynamic_cast<const common::HttpClientError*>(&e);
        return http && http->status() == 404 &&
               http->body().find(R"("title":"Collector not found")") != std::string::npos;
    });
}

std::string CheckInApiService::summarizeCheckInFailure(const std::exception_ptr& error) {
    std::exception_ptr holder;
    const common::HttpClientError* http = firstHttpClientError(error, holder);
    if (!http) {
        return common::summarizeThrowable(error);
    }
    std::string summary = "HTTP " + std::to_string(http->status()) + " from controller";
    // Taken raw, as the controller wrote it: escape sequences are not decoded.
    constexpr std::string_view kTitleStart = R"("title":")";
    const std::string& body = http->body();
    // A 400 with body {"title":"Bad request"} gives "HTTP 400 from controller (Bad request)".
    // Without a title, a closing quote or any visible text, the summary stays at the status.
    if (auto start = body.find(kTitleStart); start != std::string::npos) {
        start += kTitleStart.size();
        if (auto end = body.find('"', start); end != std::string::npos) {
            std::string_view title(body.data() + start, end - start);
            if (!common::isBlank(title)) {
                summary += " (" + std::string(title) + ")";
            }
        }
    }
    return summary;
}

}  // namespace halyard::controller
