// The process's stop token: fires when an orderly stop must cut a running cycle short. Every
// blocking wait in the program (commands, HTTP transfers, the retry wait, the scheduler's sleep)
// checks it, so that nothing outlives the stop's grace period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/UniqueFd.hpp"

namespace halyard::common {

class StopToken {
public:
    // The one token of the process.
    static StopToken& process();

    StopToken();
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    void requestStop();
    bool stopRequested() const;
    // Sleeps for `duration`; returns false when the token fired first (or had fired already).
    bool sleepFor(std::chrono::milliseconds duration);
    // A file descriptor that becomes readable once the token fires, for poll loops.
    int pollFd() const { return eventFd_.get(); }
    // Clears the token again (tests only).
    void reset();

private:
    mutable std::mutex mutex_;
    std::condition_variable fired_;
    bool stopped_ = false;
    UniqueFd eventFd_;
};

}  // namespace halyard::common
