// The scheduler thread "scheduling-1": runs one task on a cron schedule, one run at a time, until
// an orderly stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/Logger.hpp"
#include "schedule/Clock.hpp"
#include "schedule/CronExpression.hpp"
#include "schedule/WallClockAlarm.hpp"

namespace halyard::schedule {

class SchedulerThread {
public:
    // The time a running task is given at an orderly stop before it is interrupted.
    static constexpr std::chrono::seconds kStopGrace{30};
    // How long an interrupted task is waited for: every wait in the program checks the stop
    // token, so a task returns well within this once interrupted.
    static constexpr std::chrono::seconds kInterruptWait{5};

    // `wallClock` is the clock whose time the schedule follows, with its alarm: the system clock
    // unless a test passes its own.
    explicit SchedulerThread(std::chrono::milliseconds interruptWait = kInterruptWait,
                             std::shared_ptr<WallClockAlarm> wallClock = nullptr);
    // Stops as `stop(kStopGrace)` does.
    ~SchedulerThread();
    SchedulerThread(const SchedulerThread&) = delete;
    SchedulerThread& operator=(const SchedulerThread&) = delete;

    // Starts the thread. Between runs it sleeps until the next firing, a stop or a setting of
    // the clock, and wakes for nothing else. The first run is at the first instant after now that `expression`
    // matches in `zone`, never at once; after each run the next one is the first match after the
    // later of the end of the run and the instant it was due, so firings that pass during a long
    // run lapse and runs never overlap. When the clock is set back (while waiting or during a
    // run), the next run is the first match after the new time instead: a firing computed
    // before the step would otherwise keep the schedule idle for as long as the step. A clock
    // set forward lets the firings it skips lapse, one run following at once. `task` should not
    // throw; an error that escapes it is logged and the schedule goes on. Throws
    // common::IllegalStateError when started before.
    void start(CronExpression expression, TimeZone zone, std::function<void()> task);

    // Cancels the next firing. A task that is running is given `grace` to end; then the process
    // stop token fires (common::StopToken::process()) and the task is waited for up to the
    // interrupt wait given to the constructor. The thread is then joined; a task that ignores
    // even the interruption is left to finish on its own (the thread is detached) so that the
    // stop never hangs. Safe to call from any thread and more than once; called from the task
    // itself it only cancels the next firing.
    void stop(std::chrono::milliseconds grace);

private:
    struct State;

    std::chrono::milliseconds interruptWait_;
    std::shared_ptr<WallClockAlarm> wallClock_;
    std::mutex lifecycleMutex_;  // serialises start, stop and the destructor
    std::shared_ptr<State> state_;
    std::thread thread_;
    logging::Logger logger_{"halyard.schedule.SchedulerThread"};
};

}  // namespace halyard::schedule
