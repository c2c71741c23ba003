// The built binary with a birdc whose protocol listing misbehaves: it never ends, it prints more
// than may be kept, or it leaves a daemon holding its pipes; and the listing of a large fleet.
// The cycle goes on each time, the memory stays bounded, and the log files never show the
// token, its Basic value or a password.
#include <signal.h>

#include <cerrno>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kStarted = "Halyard started with version";
constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";
constexpr const char* kListingFailed = "Failed to collect BGP sessions from local BIRD runtime";

// A birdc whose listing runs `listing`; every other command succeeds.
std::string birdcWithListing(const std::string& listing) {
    return "echo \"birdc $*\" >> \"$STANDIN_DIR/commands.log\"\n"
           "case \"$*\" in\n"
           "  *\"show protocols all\"*) " +
           listing +
           " ;;\n"
           "  *\"configure check\"*) echo 'Configuration OK' ;;\n"
           "  *) echo ok ;;\n"
           "esac\n";
}

// Kills, at the end of the test, the processes whose ids a stand-in appended to `pidFile`.
class KillOnExit {
public:
    explicit KillOnExit(std::filesystem::path pidFile) : pidFile_(std::move(pidFile)) {}
    ~KillOnExit() {
        for (pid_t pid : recordedPids()) {
            ::kill(pid, SIGKILL);
        }
    }
    KillOnExit(const KillOnExit&) = delete;
    KillOnExit& operator=(const KillOnExit&) = delete;

    std::vector<pid_t> recordedPids() const {
        std::vector<pid_t> pids;
        std::istringstream in(TempDir::read(pidFile_));
        for (long pid; in >> pid;) {
            pids.push_back(static_cast<pid_t>(pid));
        }
        return pids;
    }

private:
    std::filesystem::path pidFile_;
};

bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class MisbehavingBirdcProcessTest : public ::testing::Test {
protected:
    MisbehavingBirdcProcessTest() : sandbox_(controller_.baseUrl()) {
        controller_.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
        // BIRD runs, so every cycle starts with the listing.
        sandbox_.markServiceRunning("bird");
    }

    // Starts the binary and waits for the first cycle's completion line; then stops it.
    void runOneCycle(std::chrono::seconds timeout) {
        auto halyard = sandbox_.start();
        ASSERT_TRUE(sandbox_.waitForLog(kStarted, 10s)) << halyard->stderrText();
        startupPeak_ = peakResidentKib(halyard->pid()).value_or(0);
        completed_ = sandbox_.waitForLog(kCompleted, timeout);
        peak_ = peakResidentKib(halyard->pid()).value_or(0);
        halyard->signal(SIGTERM);
        EXPECT_EQ(halyard->waitFor(10s), 143);
        log_ = sandbox_.mainLog();
        ASSERT_TRUE(completed_) << log_;
    }

    // Milliseconds from the start-up line to the first line holding `text`.
    long millisAfterStartup(const std::string& text) const {
        const auto started = linesContaining(log_, kStarted);
        const auto lines = linesContaining(log_, text);
        if (started.empty() || lines.empty()) {
            ADD_FAILURE() << "no line with " << text << " in\n" << log_;
            return -1;
        }
        return millisOfDay(lines.front()) - millisOfDay(started.front());
    }

    std::string checkInBody() const {
        const auto requests = controller_.requests("/control/bgp/check-in");
        return requests.empty() ? std::string() : requests.front().body;
    }

    FakeController controller_;
    HalyardSandbox sandbox_;
    long startupPeak_ = 0;
    long peak_ = 0;
    bool completed_ = false;
    std::string log_;
};

TEST_F(MisbehavingBirdcProcessTest, AListingThatNeverEndsIsKilledAtTenSecondsAndTheCycleGoesOn) {
    KillOnExit listing(sandbox_.standinDir() / "listing.pid");
    sandbox_.installBirdc(birdcWithListing("echo $$ >> \"$STANDIN_DIR/listing.pid\"; exec sleep 3600"));
    runOneCycle(20s);

    const auto failures = linesContaining(log_, kListingFailed);
    ASSERT_EQ(failures.size(), 1u) << log_;
    EXPECT_THAT(failures[0], HasSubstr("ERROR"));
    EXPECT_THAT(log_, HasSubstr("IllegalStateError: Command timed out after 10s: " +
                                (sandbox_.dir() / "bin/birdc").string() + " -r -s /run/bird.ctl show protocols all"));
    // The first tick comes within a second of the start-up, the kill ten seconds later.
    const long killedAfter = millisAfterStartup(kListingFailed);
    EXPECT_GE(killedAfter, 10'000);
    EXPECT_LT(killedAfter, 11'800);
    EXPECT_LT(millisAfterStartup(kCompleted) - killedAfter, 2'000);
    EXPECT_EQ(checkInBody(), R"({"bgpSessions":[]})");
    ASSERT_EQ(listing.recordedPids().size(), 1u);
    EXPECT_TRUE(gone(listing.recordedPids().front()));
    EXPECT_THAT(sandbox_.leakedSecrets(), IsEmpty());
}

// The failure's trace names where it was raised: frame lines under its first line, with the
// function of the BIRD control that refused the listing among them and its source line.
TEST_F(MisbehavingBirdcProcessTest, AFailedListingIsLoggedWithTheFramesWhereItFailed) {
    sandbox_.installBirdc(birdcWithListing("echo 'Unable to connect to server control socket' >&2; exit 1"));
    runOneCycle(20s);

    ASSERT_EQ(linesContaining(log_, kListingFailed).size(), 1u) << log_;
    const std::string firstLine = "IllegalStateError: Command failed: " + (sandbox_.dir() / "bin/birdc").string() +
                                  " -r -s /run/bird.ctl show protocols all (exit=1) details=Unable to connect to "
                                  "server control socket";
    std::vector<std::string> frames;
    std::istringstream in(log_.substr(log_.find(kListingFailed)));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line, "");
    std::getline(in, line);
    EXPECT_EQ(line, firstLine);
    while (std::getline(in, line) && !line.empty()) {
        frames.push_back(line);
    }
    ASSERT_FALSE(frames.empty()) << log_;
    bool named = false;
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.starts_with("    at ")) << frame;
        named = named || (frame.find("halyard::bird::BirdRuntimeControlService::") != std::string::npos &&
                          frame.find("BirdRuntimeControlService.cpp:") != std::string::npos);
    }
    EXPECT_TRUE(named) << log_;
    EXPECT_LE(frames.size(), 64u);
    // The next record follows the empty line that ends the trace.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_THAT(line, ::testing::ContainsRegex("^[0-9]{4}-"));
}

struct FloodCase {
    const char* name;
    const char* stream;    // "output" or "error"
    const char* redirect;  // where the listing's flood goes
    int exitStatus;
    long floodBytes;  // more than the stream's bound
    long boundBytes;  // the bound the error names
    long peakKib;     // the most the flood may add to the resident memory
};
void PrintTo(const FloodCase& flood, std::ostream* os) {
    *os << flood.name;
}

class MisbehavingBirdcFloodProcessTest : public MisbehavingBirdcProcessTest,
                                         public ::testing::WithParamInterface<FloodCase> {};

// Standard output holds the listing, so its bound fits a listing of well over 100,000 monitors;
// standard error only ever carries a message and keeps the smaller bound. While the output
// buffer doubles on its way to the bound, its old and new copies are held for a moment.
TEST_P(MisbehavingBirdcFloodProcessTest, AFloodBeyondTheBoundFailsWithinBoundedMemory) {
    const auto& flood = GetParam();
    sandbox_.installBirdc(birdcWithListing(
        "yes 'customer_router_5_v4 BGP --- up 2024-05-01 10:00:05.456 Established' | head -c " +
        std::to_string(flood.floodBytes) + std::string(flood.redirect) + "; exit " + std::to_string(flood.exitStatus)));
    runOneCycle(30s);

    ASSERT_EQ(linesContaining(log_, kListingFailed).size(), 1u) << log_.substr(0, 5000);
    EXPECT_THAT(log_, HasSubstr("IllegalStateError: Command output exceeded " + std::to_string(flood.boundBytes) +
                                " bytes on standard " + std::string(flood.stream) + ": "));
    EXPECT_EQ(checkInBody(), R"({"bgpSessions":[]})");
    // What is kept is bounded, and none of it reaches the log.
    EXPECT_LT(peak_ - startupPeak_, flood.peakKib * kMemoryBoundScale) << "peak " << peak_ << " KiB";
    EXPECT_LT(log_.size(), 64u * 1024);
    EXPECT_THAT(sandbox_.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingBirdcFloodProcessTest,
                         ::testing::Values(FloodCase{"OnStandardOutput", "output", "", 0, 300'000'000, 201'326'592,
                                                     320 * 1024},
                                           FloodCase{"OnStandardErrorWithAFailure", "error", " >&2", 1, 104'857'600,
                                                     67'108'864, 128 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing of 100,000 monitors in BIRD's full layout (about 1.5 kB a block, some 147 MB) is
// read and reported whole.
TEST_F(MisbehavingBirdcProcessTest, AListingOfAHundredThousandMonitorsIsReportedWhole) {
    const std::string fixture =
        TempDir::read(std::filesystem::path(HALYARD_FIXTURES_DIR) / "bird/rib-in-show-protocols-all.txt");
    const auto blockAt = fixture.find("customer_router_12_v4 ");
    ASSERT_NE(blockAt, std::string::npos);
    const std::string block = fixture.substr(blockAt, fixture.find("\n\n", blockAt) + 2 - blockAt);
    const auto nameEnd = block.find(' ');
    const auto addressAt = block.find("127.0.0.2");
    constexpr int kMonitors = 100'000;
    std::string listing = fixture.substr(0, fixture.find("customer_router_"));
    listing.reserve(listing.size() + kMonitors * (block.size() + 8));
    for (int i = 1; i <= kMonitors; ++i) {
        listing += "customer_router_" + std::to_string(i) + "_v4";
        listing.append(block, nameEnd, addressAt - nameEnd);
        listing +=
            "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 0xff) + "." + std::to_string(i & 0xff);
        listing.append(block, addressAt + 9);
    }
    ASSERT_GT(listing.size(), 140'000'000u);
    sandbox_.dir().write("listing.txt", listing);
    listing.clear();
    listing.shrink_to_fit();
    sandbox_.installBirdc(birdcWithListing("cat \"" + (sandbox_.dir() / "listing.txt").string() + "\""));
    runOneCycle(60s);

    EXPECT_THAT(linesContaining(log_, kListingFailed), IsEmpty()) << log_.substr(0, 5000);
    const std::string body = checkInBody();
    EXPECT_EQ(occurrences(body, R"("state":"Established")"), static_cast<std::size_t>(kMonitors));
    EXPECT_THAT(body, HasSubstr(R"({"bgpSessions":[{"ipAddress":"10.0.0.1",)"));
    EXPECT_THAT(body, HasSubstr(R"("ipAddress":"10.1.134.160",)"));  // the 100,000th
}

TEST_F(MisbehavingBirdcProcessTest, ADaemonHoldingTheListingsPipesDoesNotHoldTheCycle) {
    KillOnExit daemon(sandbox_.standinDir() / "daemon.pid");
    sandbox_.dir().write("listing.txt", protocolListingForMonitor5());
    sandbox_.installBirdc(birdcWithListing("sleep 3600 & echo $! >> \"$STANDIN_DIR/daemon.pid\"; cat \"" +
                                           (sandbox_.dir() / "listing.txt").string() + "\""));
    runOneCycle(10s);

    EXPECT_THAT(linesContaining(log_, kListingFailed), IsEmpty()) << log_;
    // The listing was read whole: the session went to the controller.
    EXPECT_THAT(checkInBody(), HasSubstr(R"("ipAddress":"192.0.2.50","state":"Established")"));
    EXPECT_LT(millisAfterStartup(kCompleted), 3'500);
    ASSERT_FALSE(daemon.recordedPids().empty());
    EXPECT_FALSE(gone(daemon.recordedPids().front()));  // left alone, as a daemon should be
    EXPECT_THAT(sandbox_.leakedSecrets(), IsEmpty());
}

}  // namespace
}  // namespace halyard::testing
