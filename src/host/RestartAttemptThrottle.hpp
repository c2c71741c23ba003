// Keeps start and restart attempts for one key (a service name, or "bird-protocol:" plus a BIRD
// protocol name) a grace period apart. Held in memory only, so a fresh process allows every key.
#pragma once

#include <chrono>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "config/CollectorConfigurationProperties.hpp"
#include "schedule/Clock.hpp"

namespace halyard::host {

class RestartAttemptThrottle {
public:
    RestartAttemptThrottle(const config::CollectorConfigurationProperties& properties, const schedule::Clock& clock)
        : properties_(properties), clock_(clock) {}
    RestartAttemptThrottle(const RestartAttemptThrottle&) = delete;
    RestartAttemptThrottle& operator=(const RestartAttemptThrottle&) = delete;

    // True when no attempt for the key was recorded, or the grace period since the last one has
    // passed (an attempt at exactly its end is allowed).
    bool shouldAttemptRestart(const std::string& serviceName) const;
    // Records an attempt at the clock's current instant; callers record before running the command.
    void recordRestartAttempt(const std::string& serviceName);
    // How long until an attempt for the key is allowed again; zero when it is allowed now.
    std::chrono::nanoseconds remainingGracePeriod(const std::string& serviceName) const;

private:
    const config::CollectorConfigurationProperties& properties_;
    const schedule::Clock& clock_;
    // Guarded by mutex_: single reads and writes are safe from any thread; a check followed by a
    // record is not atomic and relies on the callers' single scheduler thread.
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, schedule::Clock::Instant> lastRestartAttemptByService_;
};

}  // namespace halyard::host
