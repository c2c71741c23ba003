#include "schedule/SchedulerThread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"
#include "logging/Logger.hpp"
#include "schedule/SystemWallClockAlarm.hpp"
#include "support/CapturingLogSink.hpp"

namespace halyard::schedule {
namespace {

using namespace std::chrono_literals;
using SystemTime = std::chrono::system_clock::time_point;

struct TaskRun {
    SystemTime start;
    SystemTime end;
    std::string loggingName;
    std::string threadName;
};

// What the task saw, shared with it (a task left behind by a stop may outlive the test body).
class Runs {
public:
    // Records one run around `body`.
    void record(const std::function<void()>& body) {
        TaskRun run;
        run.start = std::chrono::system_clock::now();
        run.loggingName = logging::currentThreadName();
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        run.threadName = name;
        {
            std::lock_guard lock(mutex_);
            ++started_;
        }
        changed_.notify_all();
        struct Finish {
            Runs& runs;
            TaskRun& run;
            ~Finish() {
                run.end = std::chrono::system_clock::now();
                {
                    std::lock_guard lock(runs.mutex_);
                    runs.runs_.push_back(run);
                }
                runs.changed_.notify_all();
            }
        } finish{*this, run};
        body();
    }

    bool waitForStarted(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return started_ >= count; });
    }
    bool waitForFinished(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return runs_.size() >= count; });
    }
    std::vector<TaskRun> finished() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::size_t started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t started_ = 0;
    std::vector<TaskRun> runs_;
};

std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class SchedulerThreadTest : public ::testing::Test {
protected:
    void SetUp() override { common::StopToken::process().reset(); }
    void TearDown() override { common::StopToken::process().reset(); }

    const date::time_zone* utc_ = date::locate_zone("UTC");
    std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

TEST_F(SchedulerThreadTest, RunsOnItsOwnThreadAtTheNextMatchAndLetsFiringsLapseDuringALongRun) {
    testing::CapturingLogSink logs;
    SchedulerThread scheduler;
    auto runs = runs_;
    auto startedAt = std::chrono::system_clock::now();
    scheduler.start(CronExpression::parse("* * * * * *"), utc_, [runs] {
        runs->record([&] {
            if (runs->started() == 1) {
                // Longer than one interval, and failing: neither ends the schedule.
                std::this_thread::sleep_for(1100ms);
                throw std::runtime_error("cycle failed");
            }
        });
    });

    ASSERT_TRUE(runs_->waitForFinished(2, 5s));
    scheduler.stop(1s);
    auto finished = runs_->finished();
    ASSERT_GE(finished.size(), 2u);
    const TaskRun& first = finished[0];
    const TaskRun& second = finished[1];

    // Not at start, but at the first whole second after it.
    auto firstSecond = std::chrono::floor<std::chrono::seconds>(first.start);
    EXPECT_GT(first.start, startedAt);
    EXPECT_EQ(firstSecond, std::chrono::floor<std::chrono::seconds>(startedAt) + 1s);
    // The firing one second later passed during the long run and was dropped.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(second.start), firstSecond + 2s);
    EXPECT_GE(second.start, first.end);

    for (const TaskRun& run : finished) {
        EXPECT_EQ(run.loggingName, "scheduling-1");
        EXPECT_EQ(run.threadName, "scheduling-1");
    }
    EXPECT_TRUE(logs.contains("Scheduled task failed"));
    EXPECT_TRUE(logs.contains("cycle failed"));
}

TEST_F(SchedulerThreadTest, StopWhileIdleReturnsAtOnce) {
    testing::CapturingLogSink logs;
    SchedulerThread scheduler;
    scheduler.stop(30s);  // never started: nothing to do
    auto runs = runs_;
    scheduler.start(CronExpression::parse("0 0 0 1 1 *"), utc_, [runs] { runs->record([] {}); });
    EXPECT_THROW(scheduler.start(CronExpression::parse("* * * * * *"), utc_, [] {}), common::IllegalStateError);

    std::this_thread::sleep_for(50ms);
    auto stopStart = std::chrono::steady_clock::now();
    scheduler.stop(30s);
    EXPECT_LT(elapsedSince(stopStart), 500ms);
    scheduler.stop(30s);
    EXPECT_LT(elapsedSince(stopStart), 500ms);
    EXPECT_EQ(runs_->started(), 0u);
    EXPECT_FALSE(common::StopToken::process().stopRequested());

    // An expression that never matches schedules nothing and says so.
    SchedulerThread never;
    never.start(CronExpression::parse("0 0 0 30 2 *"), utc_, [runs] { runs->record([] {}); });
    EXPECT_TRUE(logs.contains("The cron expression \"0 0 0 30 2 *\" matches no date; the task will never run"));
    stopStart = std::chrono::steady_clock::now();
    never.stop(30s);
    EXPECT_LT(elapsedSince(stopStart), 500ms);
}

TEST_F(SchedulerThreadTest, StopWaitsForTheRunningTaskWithinTheGrace) {
    SchedulerThread scheduler;
    auto runs = runs_;
    scheduler.start(CronExpression::parse("* * * * * *"), utc_,
                    [runs] { runs->record([] { std::this_thread::sleep_for(400ms); }); });
    ASSERT_TRUE(runs_->waitForStarted(1, 3s));

    auto stopStart = std::chrono::steady_clock::now();
    scheduler.stop(5s);
    EXPECT_GE(elapsedSince(stopStart), 300ms);
    EXPECT_LT(elapsedSince(stopStart), 2s);
    // The run ended on its own and no further firing followed.
    EXPECT_EQ(runs_->finished().size(), 1u);
    EXPECT_EQ(runs_->started(), 1u);
    EXPECT_FALSE(common::StopToken::process().stopRequested());
}

TEST_F(SchedulerThreadTest, StopInterruptsTheTaskWhenTheGraceRunsOut) {
    testing::CapturingLogSink logs;
    SchedulerThread scheduler;
    auto runs = runs_;
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    scheduler.start(CronExpression::parse("* * * * * *"), utc_, [runs, interrupted] {
        runs->record([&] { *interrupted = !common::StopToken::process().sleepFor(10s); });
    });
    ASSERT_TRUE(runs_->waitForStarted(1, 3s));

    auto stopStart = std::chrono::steady_clock::now();
    scheduler.stop(200ms);
    EXPECT_GE(elapsedSince(stopStart), 200ms);
    EXPECT_LT(elapsedSince(stopStart), 2s);
    EXPECT_TRUE(common::StopToken::process().stopRequested());
    EXPECT_TRUE(*interrupted);
    EXPECT_EQ(runs_->finished().size(), 1u);
    EXPECT_TRUE(logs.contains("The running task did not end within 200 ms; interrupting it"));
}

TEST_F(SchedulerThreadTest, StopLeavesATaskBehindThatIgnoresTheInterruption) {
    testing::CapturingLogSink logs;
    SchedulerThread scheduler(200ms);
    auto runs = runs_;
    scheduler.start(CronExpression::parse("* * * * * *"), utc_,
                    [runs] { runs->record([] { std::this_thread::sleep_for(900ms); }); });
    ASSERT_TRUE(runs_->waitForStarted(1, 3s));

    auto stopStart = std::chrono::steady_clock::now();
    scheduler.stop(100ms);
    EXPECT_GE(elapsedSince(stopStart), 300ms);
    EXPECT_LT(elapsedSince(stopStart), 800ms);
    EXPECT_TRUE(common::StopToken::process().stopRequested());
    EXPECT_TRUE(runs_->finished().empty());
    EXPECT_TRUE(logs.contains("The interrupted task did not end within 200 ms; leaving it behind"));

    // The task still ends on its own, and nothing runs after it.
    EXPECT_TRUE(runs_->waitForFinished(1, 3s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs_->started(), 1u);
}

// The system clock moved by an offset that the test steps, as an operator or NTP steps the
// host's clock: it runs on in between, so firings come due without the test moving it. A step
// ends a wait under way, as a setting of the system clock ends the timer's.
class SteppedClock final : public WallClockAlarm {
public:
    explicit SteppedClock(std::chrono::system_clock::duration offset) : offset_(offset) {}
    Clock::Instant now() const override { return std::chrono::system_clock::now() + offset_.load(); }
    Wake waitUntil(std::optional<Clock::Instant> due) override {
        std::unique_lock lock(mutex_);
        const auto steps = steps_;
        ++waiting_;
        changed_.notify_all();
        struct Leave {
            int& waiting;
            ~Leave() { --waiting; }
        } leave{waiting_};
        while (true) {
            if (interrupted_) {
                return Wake::INTERRUPTED;
            }
            if (steps_ != steps) {
                return Wake::CLOCK_SET;
            }
            if (due && now() >= *due) {
                return Wake::DUE;
            }
            if (due) {
                changed_.wait_for(lock, *due - now());
            } else {
                changed_.wait(lock);
            }
        }
    }
    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }
    // Blocks until the scheduler waits, so that a step lands in a wait rather than in a run.
    bool awaitWaiting(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
    }
    void step(std::chrono::system_clock::duration by) {
        std::lock_guard lock(mutex_);
        offset_.store(offset_.load() + by);
        ++steps_;
        changed_.notify_all();
    }

private:
    std::atomic<std::chrono::system_clock::duration> offset_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int steps_ = 0;
    int waiting_ = 0;
    bool interrupted_ = false;
};

// The clock's time at each run, shared with the task.
struct SeenTimes {
    std::mutex mutex;
    std::vector<SystemTime> times;
    void add(SystemTime time) {
        std::lock_guard lock(mutex);
        times.push_back(time);
    }
    SystemTime at(std::size_t index) {
        std::lock_guard lock(mutex);
        return times.at(index);
    }
};

TEST_F(SchedulerThreadTest, AClockSetBackSchedulesFromTheNewTimeAndOneSetForwardLetsFiringsLapse) {
    // Hourly, with the clock 1.5 s before the top of an hour: the schedule fires only where a
    // step takes it, never by the passing of time during the test.
    const auto realNow = std::chrono::system_clock::now();
    const SystemTime top = std::chrono::ceil<std::chrono::hours>(realNow + 2s);
    auto clock = std::make_shared<SteppedClock>(top - 1500ms - realNow);
    static constexpr auto kBack = 1h + 2s;
    auto runs = runs_;
    auto seen = std::make_shared<SeenTimes>();
    SchedulerThread scheduler(SchedulerThread::kInterruptWait, clock);
    scheduler.start(CronExpression::parse("0 0 * * * *"), utc_, [runs, seen, clock] {
        runs->record([&] {
            seen->add(clock->now());
            if (runs->started() == 1) {
                clock->step(-kBack);  // during the run
            }
        });
    });

    ASSERT_TRUE(runs_->waitForFinished(1, 5s));
    EXPECT_GE(seen->at(0), top);
    // Set back during the run: the top of the hour before comes again, about 2 s later.
    ASSERT_TRUE(runs_->waitForFinished(2, 10s)) << "no run after the clock was set back during a run";
    EXPECT_GE(seen->at(1), top - 1h);
    EXPECT_LT(seen->at(1), top - 30min);

    // Set back while waiting, with the next firing computed an hour ahead.
    ASSERT_TRUE(clock->awaitWaiting(5s));
    clock->step(-kBack);
    ASSERT_TRUE(runs_->waitForFinished(3, 10s)) << "no run after the clock was set back while waiting";
    EXPECT_GE(seen->at(2), top - 2h);
    EXPECT_LT(seen->at(2), top - 90min);

    // Set forward by three hours, past the firings at the top and an hour later: one run at
    // once for the first, and the second is dropped, not made up.
    ASSERT_TRUE(clock->awaitWaiting(5s));
    clock->step(3h);
    ASSERT_TRUE(runs_->waitForFinished(4, 5s));
    EXPECT_GE(seen->at(3), top + 1h);
    std::this_thread::sleep_for(1500ms);
    scheduler.stop(1s);
    EXPECT_EQ(runs_->finished().size(), 4u);
}

// The system alarm, with a count of how each of its waits ended.
class CountingAlarm final : public WallClockAlarm {
public:
    Clock::Instant now() const override { return system_.now(); }
    Wake waitUntil(std::optional<Clock::Instant> due) override {
        ++waits;
        const Wake wake = system_.waitUntil(due);
        ++(wake == Wake::DUE ? due_ : wake == Wake::CLOCK_SET ? clockSet : interrupted);
        return wake;
    }
    void interrupt() override { system_.interrupt(); }
    int dueWakes() const { return due_.load(); }

    std::atomic<int> waits{0};
    std::atomic<int> clockSet{0};
    std::atomic<int> interrupted{0};

private:
    SystemWallClockAlarm system_;
    std::atomic<int> due_{0};
};

TEST_F(SchedulerThreadTest, IdleItWakesOnlyForAFiringOrTheStop) {
    // A yearly schedule: the thread goes to sleep once and stays asleep until the stop, which
    // wakes it at once.
    auto yearly = std::make_shared<CountingAlarm>();
    SchedulerThread idle(SchedulerThread::kInterruptWait, yearly);
    auto runs = runs_;
    idle.start(CronExpression::parse("0 0 0 1 1 *"), utc_, [runs] { runs->record([] {}); });
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(yearly->waits, 1);
    EXPECT_EQ(yearly->dueWakes() + yearly->clockSet + yearly->interrupted, 0);
    auto stopStart = std::chrono::steady_clock::now();
    idle.stop(30s);
    EXPECT_LT(elapsedSince(stopStart), 500ms);
    EXPECT_EQ(yearly->waits, 1);
    EXPECT_EQ(yearly->interrupted, 1);
    EXPECT_EQ(runs_->started(), 0u);

    // Every second: one wait per firing, each ended by the firing itself, and at most one more
    // that the stop ends. The stop may also come while a run ends or just as a firing is due,
    // when no wait is left to interrupt or the due firing is not run.
    auto everySecond = std::make_shared<CountingAlarm>();
    SchedulerThread busy(SchedulerThread::kInterruptWait, everySecond);
    busy.start(CronExpression::parse("* * * * * *"), utc_, [runs] { runs->record([] {}); });
    ASSERT_TRUE(runs_->waitForFinished(3, 10s));
    busy.stop(5s);
    const int finished = static_cast<int>(runs_->finished().size());
    const int ends = everySecond->dueWakes() + everySecond->interrupted;
    EXPECT_GE(everySecond->dueWakes(), finished);
    EXPECT_LE(ends, finished + 1);
    EXPECT_EQ(everySecond->waits, ends + everySecond->clockSet);
}

}  // namespace
}  // namespace halyard::schedule
