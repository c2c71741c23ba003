// The built binary and its state directory: one process per directory, the directory made for the
// owner alone at a start-up that schedules cycles (and left alone by one that does not), a
// directory that cannot be made no reason to skip the cycles, no directory ever group- or
// world-writable whatever the umask, and the temporary files of writes that a kill cut short
// removed at the next scheduled start.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kStarted = "Halyard started with version";
constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";

mode_t permissions(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class StateDirectoryProcessTest : public ::testing::Test {
protected:
    StateDirectoryProcessTest() : sandbox_(controller_.baseUrl()) {
        controller_.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    }

    FakeController controller_;
    HalyardSandbox sandbox_;
};

TEST_F(StateDirectoryProcessTest, ASecondProcessOnTheSameStateDirectoryFailsItsStartUpAndTheFirstGoesOn) {
    // BIRD runs, so every cycle runs birdc, which notes the files it inherited.
    sandbox_.markServiceRunning("bird");
    sandbox_.installBirdc("readlink /proc/$$/fd/* >> \"$STANDIN_DIR/birdc-fds.txt\" 2>/dev/null\nexec birdc \"$@\"");
    sandbox_.useLogSubdirectory("first");
    auto first = sandbox_.start({}, "out/first");
    ASSERT_TRUE(sandbox_.waitForLog(kCompleted, 10s)) << first->stderrText() << sandbox_.mainLog();

    sandbox_.useLogSubdirectory("second");
    auto second = sandbox_.start({}, "out/second");
    EXPECT_EQ(second->waitFor(10s), 1);
    EXPECT_THAT(second->stderrText(),
                HasSubstr("State directory " + sandbox_.stateDir().string() + " is in use by another Halyard process"));
    EXPECT_THAT(sandbox_.mainLog(), Not(HasSubstr(kStarted)));

    sandbox_.useLogSubdirectory("first");
    const auto completed = occurrences(sandbox_.mainLog(), kCompleted);
    EXPECT_TRUE(sandbox_.waitForLog(kCompleted, 10s, completed + 1)) << sandbox_.mainLog();
    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitFor(35s), 143);
    // The commands that the first one ran never held the lock.
    const auto inherited = TempDir::read(sandbox_.standinDir() / "birdc-fds.txt");
    ASSERT_THAT(inherited, Not(IsEmpty()));
    EXPECT_THAT(inherited, Not(HasSubstr(sandbox_.stateDir().string() + "\n")));

    // Once the first has ended, the directory is free again.
    sandbox_.useLogSubdirectory("third");
    auto third = sandbox_.start({}, "out/third");
    EXPECT_TRUE(sandbox_.waitForLog(kCompleted, 10s)) << third->stderrText() << sandbox_.mainLog();
    third->signal(SIGTERM);
    EXPECT_EQ(third->waitFor(35s), 143);
}

// Only cycles use the state directory: a start-up without a schedule neither makes nor needs it.
TEST_F(StateDirectoryProcessTest, WithoutAScheduleTheStateDirectoryIsLeftAlone) {
    const auto blocker = sandbox_.dir().write("blocker", "a regular file");
    for (const auto& state : {blocker / "state", sandbox_.dir() / "fresh/state"}) {
        for (const std::string noSchedule : {"--halyard.enabled=false", "--halyard.scheduler-cron=-"}) {
            sandbox_.useLogSubdirectory("no-schedule");
            auto halyard =
                sandbox_.start({noSchedule, "--halyard.files.state-dir=" + state.string()}, "out/no-schedule");
            EXPECT_EQ(halyard->waitFor(10s), 0) << noSchedule << " " << state << "\n" << halyard->stderrText();
            EXPECT_THAT(sandbox_.mainLog(), HasSubstr(kStarted)) << noSchedule;
            EXPECT_THAT(sandbox_.mainLog(), Not(HasSubstr(" WARN "))) << noSchedule;
            EXPECT_FALSE(fs::exists(state)) << noSchedule;
        }
    }
    EXPECT_FALSE(fs::exists(sandbox_.dir() / "fresh"));
}

TEST_F(StateDirectoryProcessTest, AStateDirectoryThatCannotBeMadeIsAWarningAndTheCyclesStillWriteTheConfigurations) {
    const auto blocker = sandbox_.dir().write("blocker", "a regular file");
    const auto state = blocker / "state";
    auto halyard = sandbox_.start({"--halyard.files.state-dir=" + state.string()});
    ASSERT_TRUE(sandbox_.waitForLog(kCompleted, 10s)) << halyard->stderrText() << sandbox_.mainLog();
    EXPECT_TRUE(halyard->running());
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(35s), 143);

    const auto log = sandbox_.mainLog();
    const auto warnings = linesContaining(log, "Cannot lock state directory ");
    ASSERT_EQ(warnings.size(), 1u) << log;
    EXPECT_THAT(warnings[0], HasSubstr(" WARN "));
    EXPECT_THAT(warnings[0], HasSubstr("Cannot lock state directory " + state.string() +
                                       ": Failed to create directory " + state.string() +
                                       ": Not a directory; running without the lock and without "
                                       "removing leftover temporary files"));
    EXPECT_THAT(log, HasSubstr(kStarted));
    // Each state write fails on its own; the configurations are written all the same.
    EXPECT_THAT(log, HasSubstr("Failed to initialize runtime config applied state"));
    const auto completed = linesContaining(log, kCompleted);
    ASSERT_THAT(completed, Not(IsEmpty()));
    EXPECT_THAT(completed[0], HasSubstr("results={ribIn=CREATED, locRib=CREATED, bmpCollector=CREATED}"));
    EXPECT_TRUE(fs::exists(sandbox_.ribInPath()));
    EXPECT_TRUE(fs::exists(sandbox_.locRibPath()));
    EXPECT_TRUE(fs::exists(sandbox_.bmpCollectorPath()));
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

TEST_F(StateDirectoryProcessTest, UnderUmask000NoDirectoryItMakesIsGroupOrWorldWritable) {
    const auto root = sandbox_.dir() / "fresh/root";
    sandbox_.placeFilesUnder(root);
    sandbox_.setUmask(0);

    // At a start-up with a schedule, before any cycle: the state directory and its missing
    // ancestors.
    auto startOnly = sandbox_.start({"--halyard.scheduler-cron=0 0 0 1 1 *"}, "out/start-only");
    ASSERT_TRUE(sandbox_.waitForLog(kStarted, 10s)) << startOnly->stderrText() << sandbox_.mainLog();
    startOnly->signal(SIGTERM);
    ASSERT_EQ(startOnly->waitFor(10s), 143) << startOnly->stderrText();
    EXPECT_EQ(permissions(root / "state"), 0700u);
    EXPECT_EQ(permissions(root), 0700u);
    EXPECT_EQ(permissions(sandbox_.dir() / "fresh"), 0700u);
    EXPECT_FALSE(fs::exists(root / "etc"));

    // By a cycle: the directory of the configuration files, which the BIRD user must read.
    auto halyard = sandbox_.start({}, "out/cycle");
    EXPECT_TRUE(sandbox_.waitForLog(kCompleted, 10s)) << halyard->stderrText() << sandbox_.mainLog();
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(35s), 143);
    EXPECT_EQ(permissions(root / "etc"), 0755u);
    EXPECT_EQ(permissions(root / "state"), 0700u);
    EXPECT_EQ(permissions(root / "etc/gobmp-collector"), 0600u);
    EXPECT_EQ(permissions(root / "state/runtime-config-applied-state.json"), 0600u);
}

TEST_F(StateDirectoryProcessTest, StartUpRemovesOnlyTheLeftoverTemporaryFilesOfItsOwnWriters) {
    const std::vector<std::string> leftovers = {
        "etc/bird.conf1234567890.tmp",                             // the configuration writer's
        "etc/bird-lg.conf0.tmp",                                   //
        "etc/gobmp-collector18446744073709551615.tmp",             //
        "etc/bird.conf.77.tmp",                                    // a copy across file systems
        "state/monitor-bgp-session-reset-state.json.42.tmp",       // the state writer's
        "state/runtime-config-applied-state.json.9876543210.tmp",  //
        "state/monitor-bgp-session-snapshot.json.5.tmp",           //
    };
    const std::vector<std::string> foreign = {
        "etc/bird.conf.bak.tmp",                         // not a number
        "etc/bird.conf012.tmp",                          // a number never written so
        "etc/bird.conf18446744073709551616.tmp",         // beyond 64 bits
        "etc/bird.conf.tmp",                             // no number
        "etc/other.conf5.tmp",                           // not one of Halyard's files
        "etc/bird.conf5.tmp.old",                        //
        "state/monitor-bgp-session-snapshot.json5.tmp",  // no state writer names it so
        "state/notes.json.5.tmp",                        //
    };
    for (const auto& name : leftovers) {
        sandbox_.dir().write(name, "left by a kill", 0600);
    }
    for (const auto& name : foreign) {
        sandbox_.dir().write(name, "someone else's", 0600);
    }
    // Without a schedule nothing is swept; with one, at start-up, before any cycle.
    auto unscheduled = sandbox_.start({"--halyard.scheduler-cron=-"}, "out/unscheduled");
    ASSERT_EQ(unscheduled->waitFor(10s), 0) << unscheduled->stderrText();
    EXPECT_THAT(sandbox_.mainLog(), Not(HasSubstr("Removed leftover temporary file ")));
    for (const auto& name : leftovers) {
        EXPECT_TRUE(fs::exists(sandbox_.dir() / name)) << name;
    }

    sandbox_.useLogSubdirectory("scheduled");
    auto halyard = sandbox_.start({"--halyard.scheduler-cron=0 0 0 1 1 *"}, "out/scheduled");
    ASSERT_TRUE(sandbox_.waitForLog(kStarted, 10s)) << halyard->stderrText() << sandbox_.mainLog();
    halyard->signal(SIGTERM);
    ASSERT_EQ(halyard->waitFor(10s), 143) << halyard->stderrText();

    const auto log = sandbox_.mainLog();
    EXPECT_EQ(linesContaining(log, "Removed leftover temporary file ").size(), leftovers.size()) << log;
    for (const auto& name : leftovers) {
        EXPECT_FALSE(fs::exists(sandbox_.dir() / name)) << name;
        EXPECT_EQ(linesContaining(log, "Removed leftover temporary file " + (sandbox_.dir() / name).string()).size(),
                  1u)
            << name << "\n"
            << log;
    }
    for (const auto& name : foreign) {
        EXPECT_TRUE(fs::exists(sandbox_.dir() / name)) << name;
    }
    EXPECT_THAT(linesContaining(log, " WARN "), IsEmpty());
}

}  // namespace
}  // namespace halyard::testing
