// CapstanClient over libcurl: plain HTTP/1.1 with JSON bodies, the Basic authorization of the
// interceptor on every attempt and the 401 retry policy around every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BasicAuthRequestInterceptor.hpp"
#include "controller/CapstanClient.hpp"
#include "controller/CheckInRetryPolicy.hpp"
#include "controller/HttpRequest.hpp"

namespace halyard::controller {

class HttpCapstanClient : public CapstanClient {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
    static constexpr std::chrono::milliseconds kReadTimeout{60'000};
    // The most of an answer body that is kept. A check-in answer holds a few hundred bytes per
    // monitor, so this leaves room for tens of thousands of them, and a peer that never stops
    // sending cannot fill the memory.
    static constexpr std::size_t kMaxAnswerBodyBytes = 16 * 1024 * 1024;

    // The base URL is `halyard.proxy.base-url` (trailing slashes dropped, so that a base
    // written with one joins the same way) plus "/control/bgp", taken now.
    HttpCapstanClient(const config::CollectorConfigurationProperties& properties,
                      BasicAuthRequestInterceptor& interceptor, CheckInRetryPolicy& retryPolicy);
    // `readTimeout` is the longest wait for the whole answer once connected.
    HttpCapstanClient(const config::CollectorConfigurationProperties& properties,
                      BasicAuthRequestInterceptor& interceptor, CheckInRetryPolicy& retryPolicy,
                      std::chrono::milliseconds connectTimeout, std::chrono::milliseconds readTimeout);
    HttpCapstanClient(const HttpCapstanClient&) = delete;
    HttpCapstanClient& operator=(const HttpCapstanClient&) = delete;

    const std::string& baseUrl() const { return baseUrl_; }

    std::optional<CheckInResponse> checkIn(const CheckInRequest& request) override;
    void bootstrapMonitor(std::int64_t monitorId) override;

private:
    struct Answer {
        long status = 0;
        std::string body;
    };
    // One attempt: the interceptor, the transfer, the status check. Throws as CapstanClient says;
    // an orderly stop during the transfer throws common::InterruptedError. A body beyond
    // kMaxAnswerBodyBytes ends the transfer: an HttpClientError with the status and no body,
    // except for a success answer whose body the caller does not read (`readsBody` false), whose
    // transfer ends with its headers. So does a body cut short once the status and headers are in
    // (closed or reset connection, read time-out), with that failure as the error's cause; only
    // a failure before them is the RetryableHttpError of an unanswered request.
    Answer exchange(HttpRequest request, bool readsBody) const;

    std::string baseUrl_;
    BasicAuthRequestInterceptor& interceptor_;
    CheckInRetryPolicy& retryPolicy_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds readTimeout_;
};

}  // namespace halyard::controller
