// The built binary meeting, at the rib-in configuration path (in a directory the BIRD user may
// write to), something that cannot be read as a regular UTF-8 file within the cap. It can never
// equal the rendered text, so it is replaced with one warning and the cycle goes on: the other
// files are written and the daemons handled, in every cycle.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Text.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3, results=";

struct Uncomparable {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* reason;
};
void PrintTo(const Uncomparable& c, std::ostream* os) {
    *os << c.name;
}

const Uncomparable kTargets[] = {
    // Opening a FIFO without a writer for reading blocks: were it opened, the cycle would hang.
    {"Fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "not a regular file"},
    {"LinkToDevNull", [](const fs::path& file) { fs::create_symlink("/dev/null", file); }, "not a regular file"},
    {"LargerThan64MiB",
     [](const fs::path& file) {
         { std::ofstream create(file); }
         fs::resize_file(file, 64 * 1024 * 1024 + 1);
     },
     "file of 67108865 bytes is larger than the limit of 67108864 bytes"},
    {"OneByteOfInvalidUtf8", [](const fs::path& file) { std::ofstream(file) << "router id 192.0.2.1;\xff\n"; },
     "content is not valid UTF-8"},
};

class UncomparableConfigFileProcessTest : public ::testing::TestWithParam<Uncomparable> {};

TEST_P(UncomparableConfigFileProcessTest, IsReplacedWithOneWarningAndTheCycleGoesOn) {
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    sandbox.markServiceRunning("bird");
    const auto file = sandbox.ribInPath();
    fs::create_directories(file.parent_path());
    GetParam().plant(file);

    auto halyard = sandbox.start();
    // Bounded: a FIFO opened for reading would hold the cycle for good.
    const bool completed = sandbox.waitForLog(kCompleted, 15s, 2);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(35s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(completed) << log;

    const auto warning =
        "Replacing " + file.string() + " without comparing it with the new configuration: " + GetParam().reason;
    EXPECT_THAT(linesContaining(log, warning), SizeIs(1)) << log;
    EXPECT_THAT(linesContaining(log, " WARN "), SizeIs(1)) << log;
    EXPECT_THAT(log, HasSubstr(std::string(kCompleted) + "{ribIn=UPDATED, locRib=CREATED, bmpCollector=CREATED}"));
    // Equal to the rendered text: the next cycle leaves it alone.
    EXPECT_THAT(log,
                HasSubstr(std::string(kCompleted) + "{ribIn=UNCHANGED, locRib=UNCHANGED, bmpCollector=UNCHANGED}"));
    EXPECT_EQ(log.find("Skipping configuration refresh"), std::string::npos) << log;

    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    const auto text = TempDir::read(file);
    EXPECT_TRUE(common::isValidUtf8(text));
    EXPECT_THAT(text, HasSubstr("customer_router_5_v4"));
    EXPECT_TRUE(fs::is_regular_file(sandbox.locRibPath()));
    EXPECT_TRUE(fs::is_regular_file(sandbox.bmpCollectorPath()));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The daemons were handled: the collector started, BIRD made to load the new file.
    const auto commands = sandbox.commandsLog();
    EXPECT_THAT(commands, HasSubstr("sv start gobmp-collector\n"));
    EXPECT_THAT(commands, HasSubstr("configure"));
    EXPECT_THAT(sandbox.temporaryFiles(), IsEmpty());
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Targets, UncomparableConfigFileProcessTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::testing
