/*
 * Works out how much of the grace period is left for a key from the instant stored at its last
 * attempt. shouldAttemptRestart only tests remainingGracePeriod for zero, and recordRestartAttempt
 * overwrites the stored instant, which starts the period anew. The clock is read outside the lock,
 * so the mutex covers the map access alone.
 */
#include "host/RestartAttemptThrottle.hpp"

#include <limits>
#include <mutex>
#include <optional>

namespace halyard::host {

namespace {

using Nanos = std::chrono::nanoseconds;

// The grace period minus the time since the attempt, saturated instead of overflowing (a grace
// period of centuries, or a clock set back by as much, must not wrap around).
Nanos remainingAfter(Nanos gracePeriod, Nanos elapsed) {
    constexpr auto max = std::numeric_limits<Nanos::rep>::max();
    constexpr auto min = std::numeric_limits<Nanos::rep>::min();
    Nanos::rep remaining;
    // This can overflow only when the two signs differ, so the sign of elapsed alone tells which
    // end was passed.
    if (__builtin_sub_overflow(gracePeriod.count(), elapsed.count(), &remaining)) {
        remaining = elapsed.count() < 0 ? max : min;
    }
    return Nanos(remaining);
}

}  // namespace

bool RestartAttemptThrottle::shouldAttemptRestart(const std::string& serviceName) const {
    return remainingGracePeriod(serviceName) == Nanos::zero();
}

void RestartAttemptThrottle::recordRestartAttempt(const std::string& serviceName) {
    const auto now = clock_.now();
    std::unique_lock lock(mutex_);
    lastRestartAttemptByService_.insert_or_assign(serviceName, now);
}

std::chrono::nanoseconds RestartAttemptThrottle::remainingGracePeriod(const std::string& serviceName) const {
    std::optional<schedule::Clock::Instant> recorded;
    {
        std::shared_lock lock(mutex_);
        if (auto entry = lastRestartAttemptByService_.find(serviceName); entry != lastRestartAttemptByService_.end()) {
            recorded = entry->second;
        }
    }
    if (!recorded) {
        return Nanos::zero();
    }
    const auto elapsed = std::chrono::duration_cast<Nanos>(clock_.now() - *recorded);
    const auto remaining =
        remainingAfter(std::chrono::duration_cast<Nanos>(properties_.supervisor.restartGracePeriod), elapsed);
    // With a grace period of 60 s, 45 s elapsed leaves 15 s, while 75 s gives -15 s and is
    // reported as zero; shouldAttemptRestart compares for equality and relies on this clamp.
    return remaining > Nanos::zero() ? remaining : Nanos::zero();
}

}  // namespace halyard::host
