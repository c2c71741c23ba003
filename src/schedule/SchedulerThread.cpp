#include "schedule/SchedulerThread.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"
#include "schedule/SystemWallClockAlarm.hpp"

namespace halyard::schedule {

namespace {

constexpr const char* kThreadName = "scheduling-1";

}  // namespace

// Shared with the thread, so that a thread left behind by a stop never outlives what it uses.
struct SchedulerThread::State {
    State(CronExpression expression, TimeZone zone, std::shared_ptr<WallClockAlarm> wallClock,
          std::function<void()> task)
        : expression(std::move(expression)),
          zone(std::move(zone)),
          wallClock(std::move(wallClock)),
          task(std::move(task)) {}

    CronExpression expression;
    TimeZone zone;
    std::shared_ptr<WallClockAlarm> wallClock;
    std::function<void()> task;

    std::mutex mutex;
    std::condition_variable taskEnded;
    bool stopRequested = false;
    bool taskRunning = false;

    void run(CronExpression::Instant registered, std::optional<CronExpression::Instant> due);
};

void SchedulerThread::State::run(CronExpression::Instant registered, std::optional<CronExpression::Instant> due) {
    logging::setCurrentThreadName(kThreadName);
    ::pthread_setname_np(::pthread_self(), kThreadName);
    logging::Logger logger("halyard.schedule.SchedulerThread");
    auto& stopToken = common::StopToken::process();

    // The wall clock decides when a firing is due, and its alarm ends a wait at that firing, at
    // a stop, or when the clock is set. The wall clock never runs backwards on its own: a
    // reading earlier than the one before is a step back, and the firing computed before it
    // would be as far off as the step was long. A step during a run is found the same way.
    CronExpression::Instant lastSeen = registered;
    std::unique_lock lock(mutex);
    while (true) {
        while (!stopRequested && !stopToken.stopRequested()) {
            const auto now = wallClock->now();
            if (now < lastSeen) {
                due = expression.next(now, zone);
            }
            lastSeen = now;
            if (due && now >= *due) {
                break;
            }
            lock.unlock();
            const auto wake = wallClock->waitUntil(due);
            lock.lock();
            if (wake == WallClockAlarm::Wake::CLOCK_SET) {
                // Set back by less than the time since the last reading, the clock still reads
                // later than then; the firing is taken afresh from the new time all the same.
                const auto setTo = wallClock->now();
                if (!due || setTo < *due) {
                    due = expression.next(setTo, zone);
                }
                lastSeen = setTo;
            }
        }
        if (stopRequested || stopToken.stopRequested()) {
            return;
        }
        taskRunning = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
            logger.error(std::current_exception(), "Scheduled task failed");
        }
        const auto end = wallClock->now();
        lock.lock();
        taskRunning = false;
        taskEnded.notify_all();
        due = expression.next(end < lastSeen ? end : std::max(end, *due), zone);
        lastSeen = end;
    }
}

SchedulerThread::SchedulerThread(std::chrono::milliseconds interruptWait, std::shared_ptr<WallClockAlarm> wallClock)
    : interruptWait_(interruptWait),
      wallClock_(wallClock ? std::move(wallClock) : std::make_shared<SystemWallClockAlarm>()) {}

SchedulerThread::~SchedulerThread() {
    stop(kStopGrace);
    std::lock_guard lifecycle(lifecycleMutex_);
    if (thread_.joinable()) {
        // Only when the task itself destroyed its scheduler: a thread cannot join itself.
        thread_.detach();
    }
}

void SchedulerThread::start(CronExpression expression, TimeZone zone, std::function<void()> task) {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (state_) {
        throw common::IllegalStateError("The scheduler thread was started before");
    }
    if (!task) {
        throw common::InvalidArgumentError("The scheduler thread needs a task");
    }
    const auto registered = wallClock_->now();
    auto first = expression.next(registered, zone);
    if (!first) {
        logger_.warn("The cron expression \"{}\" matches no date; the task will never run", expression.toString());
    }
    auto state = std::make_shared<State>(std::move(expression), std::move(zone), wallClock_, std::move(task));
    thread_ = std::thread([state, registered, first] { state->run(registered, first); });
    state_ = std::move(state);
}

void SchedulerThread::stop(std::chrono::milliseconds grace) {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (!state_) {
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->stopRequested = true;
    state_->wallClock->interrupt();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        return;
    }
    auto taskEnded = [this] { return !state_->taskRunning; };
    bool ended = state_->taskEnded.wait_for(lock, grace, taskEnded);
    if (!ended) {
        lock.unlock();
        logger_.warn("The running task did not end within {} ms; interrupting it", grace.count());
        common::StopToken::process().requestStop();
        lock.lock();
        ended = state_->taskEnded.wait_for(lock, interruptWait_, taskEnded);
    }
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        logger_.error("The interrupted task did not end within {} ms; leaving it behind", interruptWait_.count());
        thread_.detach();
    }
}

}  // namespace halyard::schedule
