#include "common/StopToken.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace halyard::common {

StopToken& StopToken::process() {
    static StopToken token;
    return token;
}

StopToken::StopToken() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopToken::requestStop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    if (eventFd_.valid()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(eventFd_.get(), &one, sizeof one);
    }
    fired_.notify_all();
}

bool StopToken::stopRequested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool StopToken::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wake-ups and ends the wait at once if the flag is already
    // set.
    return !fired_.wait_for(lock, duration, [this] { return stopped_; });
}

void StopToken::reset() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    if (eventFd_.valid()) {
        std::uint64_t value = 0;
        [[maybe_unused]] auto read = ::read(eventFd_.get(), &value, sizeof value);
    }
}

}  // namespace halyard::common
