// The built binary killed with SIGKILL at random moments of its cycles, over and over, while
// every cycle changes every file: after each kill each configuration file holds its old or its
// new content whole, each state file reads, and the next start reads them all without a word.
//
// One start is one cycle: the schedule fires every second, the controller's check-in request
// marks the moment the cycle begins to write, and the kill comes a random delay after it,
// spread over the time a whole cycle takes on this host. Eight sandboxes run side by side, each
// with its own controller, so that more than 200 kills fit into half a minute.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Hashing.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kLanes = 8;
constexpr int kKillsPerLane = 26;
constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";
const std::vector<std::string> kConfigFiles = {"etc/bird.conf", "etc/bird-lg.conf", "etc/gobmp-collector"};
const std::vector<std::string> kStateFiles = {"state/runtime-config-applied-state.json",
                                              "state/monitor-bgp-session-reset-state.json",
                                              "state/monitor-bgp-session-snapshot.json"};

// What round `k` changes, each at a fixed width so that the files keep their layout: the
// collector's ASN (both BIRD files), the id of a monitor in its initializing stage (the rib-in
// file, the bootstrap and the reset file), the agent token (the BMP collector's file) and the
// time of the monitor session in the listing (the snapshot file).
struct Round {
    int k;

    std::string asn() const { return std::to_string(4'200'000'000LL + k); }
    std::string initializingMonitorId() const { return std::to_string(700'000 + k); }
    std::string token() const {
        std::ostringstream text;
        text << "crash-token-" << std::setw(6) << std::setfill('0') << k;
        return text.str();
    }
    std::string basicValue() const {
        return common::base64Encode(std::string(HalyardSandbox::kAgentId) + ":" + token());
    }
    std::string since() const { return std::to_string(1'700'000'000 + k); }

    std::string answer() const {
        return R"({"agent":{"id":7,"isEnabled":true},)"
               R"("collector":{"id":3,"asn":)" +
               asn() +
               R"(,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true},)"
               R"("monitors":[{"id":5,"asn":65005,"ipAddress":"192.0.2.50","password":")" +
               HalyardSandbox::kPassword5 +
               R"(","isEnabled":true,"lifecycleStage":"ENABLED"},)"
               R"({"id":)" +
               initializingMonitorId() + R"(,"asn":65007,"ipAddress":"198.51.100.7","password":")" +
               HalyardSandbox::kPassword6 + R"(","isEnabled":true,"lifecycleStage":"INITIALIZING"}]})";
    }

    // Round `k`'s content of a configuration file, from round `reference`'s.
    std::string expected(std::string content, const Round& reference) const {
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {reference.basicValue(), basicValue()},
                 {reference.asn(), asn()},
                 {reference.initializingMonitorId(), initializingMonitorId()}}) {
            for (auto at = content.find(from); at != std::string::npos; at = content.find(from, at + to.size())) {
                content.replace(at, from.size(), to);
            }
        }
        return content;
    }
};

// The WARN and ERROR lines of a log text.
std::vector<std::string> complaints(const std::string& log) {
    auto lines = linesContaining(log, " WARN ");
    auto errors = linesContaining(log, "ERROR");
    lines.insert(lines.end(), errors.begin(), errors.end());
    return lines;
}

// One sandbox with its controller, killed round after round.
class Lane {
public:
    explicit Lane(int index) : sandbox_(controller_.baseUrl()), random_(std::random_device{}() + index) {
        controller_.setDefaultResponse(FakeResponse::empty(200));  // the bootstrap calls
        controller_.setRequestObserver([this](const RecordedRequest& request) {
            if (request.path == "/control/bgp/check-in") {
                std::lock_guard lock(mutex_);
                checkInAt_ = request.receivedAt;
                checkedIn_.notify_all();
            }
        });
        sandbox_.markServiceRunning("bird");
    }

    // Runs the rounds; every failure is recorded as text.
    void run() {
        const Round reference{0};
        prepare(reference);
        // The first round runs to its end: the reference contents, and how long a cycle takes.
        if (!startAndWaitForCheckIn(reference)) {
            return;
        }
        if (!sandbox_.waitForLog(kCompleted, 10s)) {
            fail(reference, "no completion line");
            return;
        }
        cycleTime_ = SteadyClock::now() - checkInAt_;
        stop(SIGTERM);
        for (const auto& file : kConfigFiles) {
            references_[file] = TempDir::read(sandbox_.filesRoot() / file);
        }

        for (int k = 1; k <= kKillsPerLane; ++k) {
            const Round round{k};
            std::map<std::string, std::string> old;
            for (const auto& file : kStateFiles) {
                old[file] = TempDir::read(sandbox_.filesRoot() / file);
            }
            for (const auto& file : kConfigFiles) {
                old[file] = TempDir::read(sandbox_.filesRoot() / file);
            }
            prepare(round);
            if (!startAndWaitForCheckIn(round)) {
                return;
            }
            // Spread over the whole cycle and a little beyond, from the check-in on.
            std::uniform_int_distribution<long> delay(0, static_cast<long>(cycleTime_.count() * 1.3));
            std::this_thread::sleep_until(checkInAt_ + SteadyClock::duration(delay(random_)));
            stop(SIGKILL);
            ++kills_;
            checkAfterKill(round, old);
        }

        // A last round to its end: the next start reads everything, and the contents expected of a
        // round are what a round writes.
        const Round last{kKillsPerLane + 1};
        prepare(last);
        if (!startAndWaitForCheckIn(last)) {
            return;
        }
        if (!sandbox_.waitForLog(kCompleted, 10s)) {
            fail(last, "no completion line");
        }
        stop(SIGTERM);
        for (const auto& file : kConfigFiles) {
            if (TempDir::read(sandbox_.filesRoot() / file) != last.expected(references_[file], reference)) {
                fail(last, file + " does not hold what the round renders");
            }
        }
        checkStateFiles(last);
    }

    const std::vector<std::string>& failures() const { return failures_; }
    int kills() const { return kills_; }
    const std::map<std::string, int>& newContents() const { return newContents_; }
    const std::map<std::string, int>& oldContents() const { return oldContents_; }
    int partlyWrittenRounds() const { return partlyWrittenRounds_; }
    std::size_t temporaryFilesLeft() const { return sandbox_.temporaryFiles().size(); }
    std::chrono::milliseconds cycleTime() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(cycleTime_);
    }
    std::vector<std::string> leakedSecrets() const {
        std::vector<std::string> secrets;
        for (int k = 0; k <= kKillsPerLane + 1; ++k) {
            secrets.push_back(Round{k}.token());
            secrets.push_back(Round{k}.basicValue());
        }
        return sandbox_.leakedSecrets(secrets);
    }

private:
    void prepare(const Round& round) {
        sandbox_.writeIdentity(round.token());
        // Both sessions established, the initializing monitor's too, so that it is bootstrapped.
        sandbox_.writeProtocolListing(protocolListing(
            {{"customer_router_5_v4", "192.0.2.50", round.since()},
             {"customer_router_" + round.initializingMonitorId() + "_v4", "198.51.100.7", round.since()}}));
        controller_.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, round.answer()));
        sandbox_.useLogSubdirectory("round-" + std::to_string(round.k));
        std::lock_guard lock(mutex_);
        checkInAt_ = {};
    }

    bool startAndWaitForCheckIn(const Round& round) {
        halyard_ = sandbox_.start({}, "out/round-" + std::to_string(round.k));
        std::unique_lock lock(mutex_);
        if (!checkedIn_.wait_for(lock, 5s, [this] { return checkInAt_ != SteadyClock::time_point{}; })) {
            lock.unlock();
            fail(round, "no check-in; stderr: " + halyard_->stderrText());
            stop(SIGKILL);
            return false;
        }
        return true;
    }

    void stop(int signal) {
        halyard_->signal(signal);
        halyard_->waitFor(10s);
        halyard_.reset();
    }

    void checkAfterKill(const Round& round, const std::map<std::string, std::string>& old) {
        int changed = 0;
        for (const auto& file : kConfigFiles) {
            const auto content = TempDir::read(sandbox_.filesRoot() / file);
            if (content == round.expected(references_[file], Round{0})) {
                ++newContents_[file];
                ++changed;
            } else if (content == old.at(file)) {
                ++oldContents_[file];
            } else {
                fail(round, file + " is neither its old nor its new content:\n" + content);
            }
        }
        if (changed > 0 && changed < static_cast<int>(kConfigFiles.size())) {
            ++partlyWrittenRounds_;
        }
        // Whole or not, a state file must read (below); that it changed at all shows that the
        // kills met its writes.
        for (const auto& file : kStateFiles) {
            if (TempDir::read(sandbox_.filesRoot() / file) != old.at(file)) {
                ++newContents_[file];
            }
        }
        checkStateFiles(round);
    }

    // The files read through Halyard's own stores now, and read silently by the start that
    // ended in this round.
    void checkStateFiles(const Round& round) {
        for (const auto& failure : sandbox_.stateFileFailures()) {
            fail(round, failure);
        }
        for (const auto& line : complaints(sandbox_.mainLog())) {
            fail(round, "logged: " + line);
        }
    }

    void fail(const Round& round, const std::string& what) {
        failures_.push_back("lane sandbox " + sandbox_.dir().path().string() + ", round " + std::to_string(round.k) +
                            ": " + what);
    }

    FakeController controller_;
    HalyardSandbox sandbox_;
    std::mt19937 random_;
    std::unique_ptr<ChildProcess> halyard_;
    std::mutex mutex_;
    std::condition_variable checkedIn_;
    SteadyClock::time_point checkInAt_{};
    SteadyClock::duration cycleTime_{};
    std::map<std::string, std::string> references_;
    std::vector<std::string> failures_;
    int kills_ = 0;
    std::map<std::string, int> newContents_;
    std::map<std::string, int> oldContents_;
    int partlyWrittenRounds_ = 0;
};

TEST(CrashConsistencyProcessTest, EveryFileIsOldOrNewAndReadsAfterEachOfTwoHundredKills) {
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < kLanes; ++i) {
        lanes.push_back(std::make_unique<Lane>(i));
    }
    const auto begin = SteadyClock::now();
    std::vector<std::thread> threads;
    for (auto& lane : lanes) {
        threads.emplace_back([&lane] { lane->run(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - begin);

    int kills = 0;
    int partlyWritten = 0;
    std::size_t temporaryFiles = 0;
    std::map<std::string, int> newContents;
    std::map<std::string, int> oldContents;
    for (const auto& lane : lanes) {
        for (const auto& failure : lane->failures()) {
            ADD_FAILURE() << failure;
        }
        EXPECT_THAT(lane->leakedSecrets(), ::testing::IsEmpty());
        kills += lane->kills();
        partlyWritten += lane->partlyWrittenRounds();
        temporaryFiles += lane->temporaryFilesLeft();
        for (const auto& [file, count] : lane->newContents()) {
            newContents[file] += count;
        }
        for (const auto& [file, count] : lane->oldContents()) {
            oldContents[file] += count;
        }
    }
    std::cout << kills << " kills in " << took.count() << " s (a cycle took " << lanes.front()->cycleTime().count()
              << " ms); " << partlyWritten << " rounds ended with some files new and some old; " << temporaryFiles
              << " temporary files left by kills\n";
    EXPECT_GE(kills, 200);
    // The kills landed before, between and after the writes, for every file.
    for (const auto& file : kConfigFiles) {
        std::cout << file << ": new " << newContents[file] << ", old " << oldContents[file] << "\n";
        EXPECT_GE(newContents[file], kills / 10) << file;
        EXPECT_GE(oldContents[file], kills / 10) << file;
    }
    EXPECT_GT(partlyWritten, 0);
    for (const auto& file : kStateFiles) {
        std::cout << file << ": changed by " << newContents[file] << " kill rounds\n";
        EXPECT_GE(newContents[file], kills / 10) << file;
    }
}

}  // namespace
}  // namespace halyard::testing
