#include "schedule/SystemWallClockAlarm.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"

namespace halyard::schedule {

namespace {

[[noreturn]] void throwIoError(const std::string& what, int error) {
    throw common::IoError(what + ": " + common::errnoText(error));
}

// An instant as an absolute timer value. A zero value would disarm the timer, so the epoch
// itself (long past anyway) becomes its first nanosecond.
itimerspec timerValue(Clock::Instant instant) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
    itimerspec value{};
    if (sinceEpoch <= 0) {
        value.it_value.tv_nsec = 1;
        return value;
    }
    value.it_value.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
    value.it_value.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
    return value;
}

}  // namespace

SystemWallClockAlarm::SystemWallClockAlarm()
    : timerFd_(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)),
      interruptFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!timerFd_.valid() || !interruptFd_.valid()) {
        // The one that was made is closed as the members are destroyed.
        throwIoError("Cannot create the scheduler's wall-clock timer", errno);
    }
}

WallClockAlarm::Wake SystemWallClockAlarm::waitUntil(std::optional<Clock::Instant> due) {
    // Without a due instant the timer is set to the farthest one it takes: it still reports a
    // setting of the clock, and never fires.
    itimerspec value{};
    if (due) {
        value = timerValue(*due);
    } else {
        value.it_value.tv_sec = time_t{1} << 40;
    }
    // Armed with CANCEL_ON_SET, a read of the timer fails with ECANCELED once the clock has been
    // set (either way), which ends the wait just as the expiry does.
    if (::timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &value, nullptr) != 0) {
        if (errno == ECANCELED) {
            return Wake::CLOCK_SET;
        }
        throwIoError("Cannot set the scheduler's wall-clock timer", errno);
    }
    pollfd fds[3] = {{timerFd_.get(), POLLIN, 0},
                     {interruptFd_.get(), POLLIN, 0},
                     {common::StopToken::process().pollFd(), POLLIN, 0}};
    const nfds_t count = fds[2].fd >= 0 ? 3 : 2;
    while (true) {
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwIoError("Cannot wait for the scheduler's wall-clock timer", errno);
        }
        if ((fds[1].revents & POLLIN) != 0 || (count == 3 && (fds[2].revents & POLLIN) != 0)) {
            return Wake::INTERRUPTED;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        std::uint64_t expirations = 0;
        if (::read(timerFd_.get(), &expirations, sizeof expirations) < 0) {
            if (errno == ECANCELED) {
                return Wake::CLOCK_SET;
            }
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            throwIoError("Cannot read the scheduler's wall-clock timer", errno);
        }
        return Wake::DUE;
    }
}

void SystemWallClockAlarm::interrupt() {
    // Left readable on purpose: every later wait ends at once too.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(interruptFd_.get(), &one, sizeof one);
}

}  // namespace halyard::schedule
