// SIGTERM while a cycle waits for a ten-second birdc: the cycle is let finish within the
// 30-second window, the process exits with 143, and nothing is left half-written: the next run
// finds every file complete and in place.
#include <signal.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";

struct SlowCommand {
    const char* name;
    // The birdc words that take their time, and what the command does meanwhile.
    const char* words;
    const char* behaviour;
};
void PrintTo(const SlowCommand& command, std::ostream* os) {
    *os << command.name;
}

// A birdc that prints the listing of monitor 5 and succeeds, except for the command of
// `slow`, which first touches "slow-command" and then behaves as it says.
std::string birdc(const SlowCommand& slow, const std::filesystem::path& listing) {
    return "echo \"birdc $*\" >> \"$STANDIN_DIR/commands.log\"\n"
           "case \"$*\" in\n"
           "  *\"" +
           std::string(slow.words) + "\") touch \"$STANDIN_DIR/slow-command\"; " + slow.behaviour +
           " ;;\n"
           "esac\n"
           "case \"$*\" in\n"
           "  *\"show protocols all\") cat \"" +
           listing.string() +
           "\" ;;\n"
           "  *\"configure check\") echo 'Configuration OK' ;;\n"
           "  *) echo ok ;;\n"
           "esac\n";
}

class StopDuringCommandProcessTest : public ::testing::TestWithParam<SlowCommand> {};

TEST_P(StopDuringCommandProcessTest, TheCycleEndsWithinTheWindowAndLeavesEveryFileWhole) {
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    sandbox.markServiceRunning("bird");
    const auto listing = sandbox.dir().write("listing.txt", protocolListingForMonitor5());
    sandbox.installBirdc(birdc(GetParam(), listing));

    auto halyard = sandbox.start();
    const auto marker = sandbox.standinDir() / "slow-command";
    for (int i = 0; i < 300 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << sandbox.mainLog();
    std::this_thread::sleep_for(1s);
    const auto signalled = std::chrono::steady_clock::now();
    halyard->signal(SIGTERM);
    const auto status = halyard->waitFor(35s);
    const auto stopTook = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(status, 143);
    // The command's remaining eight or nine seconds, well inside the window, and no interruption.
    EXPECT_GE(stopTook, 7s);
    EXPECT_LT(stopTook, 30s);
    const auto log = sandbox.mainLog();
    EXPECT_EQ(occurrences(log, kCompleted), 1u) << log;
    EXPECT_THAT(log, Not(HasSubstr("interrupting it")));

    EXPECT_THAT(sandbox.temporaryFiles(), IsEmpty());
    EXPECT_THAT(sandbox.stateFileFailures(), IsEmpty());

    // The next run renders the same files and finds them all in place, applied, nothing to redo.
    std::filesystem::remove(sandbox.standinDir() / "commands.log");
    sandbox.installBirdc(birdc(SlowCommand{"None", "no such words", "true"}, listing));
    auto next = sandbox.start({}, "out-next");
    EXPECT_TRUE(sandbox.waitForLog(kCompleted, 10s, 2)) << sandbox.mainLog();
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitFor(10s), 143);
    EXPECT_THAT(sandbox.mainLog(), HasSubstr("results={ribIn=UNCHANGED, locRib=UNCHANGED, bmpCollector=UNCHANGED}"));
    EXPECT_THAT(sandbox.commandsLog(), Not(HasSubstr("configure")));
    EXPECT_THAT(sandbox.commandsLog(), Not(HasSubstr("restart gobmp-collector")));
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopDuringCommandProcessTest,
    ::testing::Values(SlowCommand{"ListingThatTakesNineSeconds", "show protocols all", "sleep 9"},
                      SlowCommand{"ConfigurationLoadThatTakesNineSeconds", "-s /run/bird.ctl configure", "sleep 9"},
                      SlowCommand{"ListingKilledAtTheTenSecondTimeOut", "show protocols all", "exec sleep 3600"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::testing
