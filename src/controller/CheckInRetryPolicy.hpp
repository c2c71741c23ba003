// The retry policy of the controller calls: a call rejected with HTTP 401 is most likely made
// with a token the vn-agent has replaced since it was cached, so it is made once more after a
// short random wait, with the retry listeners (the credential cache) told first. Nothing else
// is retried, and nothing here is logged: the caller logs the final outcome.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

#include "common/Errors.hpp"

namespace halyard::controller {

class CheckInRetryPolicy {
public:
    using Listener = std::function<void()>;
    // A number drawn uniformly from [0, 1).
    using RandomSource = std::function<double()>;
    // Waits for the duration; false when an orderly stop cut the wait short.
    using Sleeper = std::function<bool(std::chrono::milliseconds)>;

    static constexpr int kMaxAttempts = 2;
    static constexpr std::chrono::milliseconds kInitialInterval{500};
    static constexpr double kMultiplier = 2.0;
    static constexpr double kRandomizationFactor = 0.5;

    // Draws from OpenSSL's RAND_bytes and waits on the process's stop token.
    CheckInRetryPolicy();
    CheckInRetryPolicy(RandomSource random, Sleeper sleeper);
    CheckInRetryPolicy(const CheckInRetryPolicy&) = delete;
    CheckInRetryPolicy& operator=(const CheckInRetryPolicy&) = delete;

    // Subscribes to the retry events; each listener runs, on the calling thread, before the wait.
    // Subscribed at start-up, before any call is made: the list takes no lock.
    void addRetryListener(Listener listener);

    // Runs `call` at most kMaxAttempts times: again only after a common::HttpClientError whose
    // status is exactly 401. The last attempt's result or error reaches the caller unchanged;
    // a stop during the wait throws common::InterruptedError with the 401 as its cause.
    template <typename Call>
    std::invoke_result_t<Call&> execute(Call&& call) {
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr failure;
            try {
                return call();
            } catch (const common::HttpClientError& error) {
                if (!isRetried(error) || attempt >= kMaxAttempts) {
                    throw;
                }
                failure = std::current_exception();
            }
            beforeRetry(attempt, failure);
        }
    }

    static bool isRetried(const common::HttpClientError& error) { return error.status() == 401; }
    // Randomised exponential back-off before retry number `retryNumber` (1 for the first):
    // interval = 500 ms * 2^(n-1), delta = interval / 2,
    // wait = floor(interval - delta + r * (2 * delta + 1)); for n = 1 from 250 to 750 ms.
    static std::chrono::milliseconds backoff(int retryNumber, double r);

private:
    void beforeRetry(int retryNumber, const std::exception_ptr& failure);

    RandomSource random_;
    Sleeper sleeper_;
    std::vector<Listener> listeners_;
};

}  // namespace halyard::controller
