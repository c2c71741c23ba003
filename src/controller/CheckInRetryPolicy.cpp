#include "controller/CheckInRetryPolicy.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "common/StopToken.hpp"

namespace halyard::controller {

namespace {

double strongUniform() {
    std::uint64_t bits = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits) != 1) {
        // OpenSSL's generator failing is next to impossible; the kernel's is as good here.
        std::random_device device;
        bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    // The top 53 bits fill a double's mantissa exactly: uniform over [0, 1).
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

CheckInRetryPolicy::CheckInRetryPolicy()
    : CheckInRetryPolicy(strongUniform,
                         [](std::chrono::milliseconds wait) { return common::StopToken::process().sleepFor(wait); }) {}

CheckInRetryPolicy::CheckInRetryPolicy(RandomSource random, Sleeper sleeper)
    : random_(std::move(random)), sleeper_(std::move(sleeper)) {}

void CheckInRetryPolicy::addRetryListener(Listener listener) {
    listeners_.push_back(std::move(listener));
}

std::chrono::milliseconds CheckInRetryPolicy::backoff(int retryNumber, double r) {
    double interval = static_cast<double>(kInitialInterval.count()) * std::pow(kMultiplier, retryNumber - 1);
    double delta = kRandomizationFactor * interval;
    double span = 2 * delta + 1;
    // floor(interval - delta + r * span), computed in two parts: added up in one double, a draw
    // just below 1 rounds up to a whole number and gives one millisecond past the range.
    double offset = std::min(std::floor(r * span), span - 1);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(interval - delta) + offset));
}

void CheckInRetryPolicy::beforeRetry(int retryNumber, const std::exception_ptr& failure) {
    for (const auto& listener : listeners_) {
        listener();
    }
    if (!sleeper_(backoff(retryNumber, random_()))) {
        throw common::InterruptedError("Interrupted while waiting to retry the controller call", failure);
    }
}

}  // namespace halyard::controller
