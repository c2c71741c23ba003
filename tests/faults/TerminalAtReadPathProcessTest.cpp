// The built binary, started as a session leader without a controlling terminal (as a service
// manager starts it), meeting a pseudo-terminal linked in place of a file it reads. The BIRD
// user owns /etc/bird and can plant such a link; were the terminal opened, it would become
// Halyard's controlling terminal, and a hang-up or ^C on it would end Halyard. The link is
// refused (or replaced) without the terminal ever being opened.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/UniqueFd.hpp"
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
constexpr const char* kCheckedIn = "Controller check-in returned 2 monitors.";

// Fields 6 (session) and 7 (tty_nr) of /proc/<pid>/stat; the name in field 2 may hold blanks, so
// the fields are counted from its closing parenthesis.
struct SessionFields {
    long session = -1;
    long ttyNr = -1;
};
SessionFields sessionFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    SessionFields fields;
    rest >> state >> parent >> group >> fields.session >> fields.ttyNr;
    return fields;
}

struct TerminalAtPath {
    const char* name;
    // Where the link goes: below the sandbox, or below the directory seen as /etc/bird.
    std::function<fs::path(const HalyardSandbox&, const fs::path& etcBird)> link;
    std::vector<std::string> arguments;
    // What the cycles log about the link.
    std::function<std::vector<std::string>(const HalyardSandbox&)> expected;
};
void PrintTo(const TerminalAtPath& c, std::ostream* os) {
    *os << c.name;
}

const TerminalAtPath kCases[] = {
    {"RibInConfig",
     [](const HalyardSandbox& s, const fs::path&) { return s.ribInPath(); },
     {},
     [](const HalyardSandbox& s) {
         return std::vector<std::string>{"Replacing " + s.ribInPath().string() +
                                             " without comparing it with the new configuration: not a regular file",
                                         kCompleted};
     }},
    {"BirdEnvvars",
     [](const HalyardSandbox&, const fs::path& etcBird) { return etcBird / "envvars"; },
     {},
     [](const HalyardSandbox&) {
         return std::vector<std::string>{"Failed to reconcile BIRD config file ownership and mode",
                                         "/etc/bird/envvars: not a regular file", kCompleted};
     }},
    {"BirdLgEnvvars",
     [](const HalyardSandbox&, const fs::path& etcBird) { return etcBird / "envvars-lg"; },
     {"--halyard.bird.lg-enabled=true"},
     [](const HalyardSandbox&) {
         return std::vector<std::string>{
             "Skipping configuration refresh because resolve bird-lg local IP address failed: "
             "/etc/bird/envvars-lg: not a regular file"};
     }},
};

class TerminalAtReadPathProcessTest : public ::testing::TestWithParam<TerminalAtPath> {};

TEST_P(TerminalAtReadPathProcessTest, NeverBecomesHalyardsControllingTerminal) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "needs root and unshare(1) to give Halyard an /etc/bird of its own";
    }
    common::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const fs::path terminal = ::ptsname(master.get());

    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    const auto etcBird = sandbox.dir() / "etc-bird";
    for (const char* file : {"envvars", "envvars-lg"}) {
        sandbox.dir().write(std::string("etc-bird/") + file, "BIRD_RUN_USER=root\nBIRD_RUN_GROUP=root\n");
    }
    const auto link = GetParam().link(sandbox, etcBird);
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink(terminal, link);
    sandbox.bindMount(etcBird, "/etc/bird");
    sandbox.setNewSession(true);

    auto halyard = sandbox.start(GetParam().arguments);
    ASSERT_TRUE(sandbox.waitForLog(kStarted, 10s)) << halyard->stderrText();
    // The second check-in: the first cycle has gone past every read of the link.
    ASSERT_TRUE(sandbox.waitForLog(kCheckedIn, 15s, 2)) << sandbox.mainLog();
    const auto fields = sessionFields(halyard->pid());
    // Only a session leader without a terminal takes one by opening it: else this shows nothing.
    EXPECT_EQ(fields.session, halyard->pid());
    EXPECT_EQ(fields.ttyNr, 0) << "Halyard took " << terminal << " as its controlling terminal";

    // A hang-up of the terminal reaches the process that it controls.
    const auto checkInsBefore = occurrences(sandbox.mainLog(), kCheckedIn);
    master.reset();
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (halyard->running() && occurrences(sandbox.mainLog(), kCheckedIn) < checkInsBefore + 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(halyard->running()) << "ended with status " << halyard->waitFor(0ms).value_or(-1);
    EXPECT_GE(occurrences(sandbox.mainLog(), kCheckedIn), checkInsBefore + 2);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(35s), 143);

    const auto log = sandbox.mainLog();
    for (const auto& line : GetParam().expected(sandbox)) {
        EXPECT_THAT(linesContaining(log, line), Not(IsEmpty())) << line << "\n" << log;
    }
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paths, TerminalAtReadPathProcessTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::testing
