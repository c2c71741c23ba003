// The built binary meeting files far larger than any it writes or reads (sparse files, so that
// they cost the test no disk): each is refused before it is read, with its size in the message,
// through the usual failure of the step that reads it (a configuration file, which can never
// equal the rendered text, is replaced instead), and the memory stays bounded.
#include <signal.h>

#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kStarted = "Halyard started with version";
constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";
constexpr std::uintmax_t kSize = 70 * 1024 * 1024;

struct OversizedFile {
    const char* name;
    std::function<fs::path(const HalyardSandbox&)> file;
    // The line of the failing step, and the failure's message (on that line or in the trace
    // after it).
    std::function<std::string(const fs::path&)> line;
    std::string limit;
    // Whether the cycle goes on after the failure.
    bool completes;
};
void PrintTo(const OversizedFile& file, std::ostream* os) {
    *os << file.name;
}

const OversizedFile kFiles[] = {
    {"SnapshotStateFile", [](const HalyardSandbox& s) { return s.stateDir() / "monitor-bgp-session-snapshot.json"; },
     [](const fs::path&) { return std::string("Failed to read monitor BGP session snapshot; "); }, "67108864", true},
    {"IdentityFile", [](const HalyardSandbox& s) { return s.identityPath(); },
     [](const fs::path& file) {
         return "Skipping controller check-in because an unexpected error occurred: Could not read identity file " +
                file.string() + ": ";
     },
     "1048576", false},
    // It can never equal the rendered text: replaced without being read, and the cycle goes on.
    {"RibInConfigFile", [](const HalyardSandbox& s) { return s.ribInPath(); },
     [](const fs::path& file) {
         return "Replacing " + file.string() + " without comparing it with the new configuration: ";
     },
     "67108864", true},
};

class OversizedFileProcessTest : public ::testing::TestWithParam<OversizedFile> {};

TEST_P(OversizedFileProcessTest, IsRefusedWithItsSizeBeforeItIsRead) {
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    const auto file = GetParam().file(sandbox);
    fs::create_directories(file.parent_path());
    { std::ofstream create(file); }
    fs::resize_file(file, kSize);

    auto halyard = sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog(kStarted, 10s)) << halyard->stderrText();
    const auto startupPeak = peakResidentKib(halyard->pid()).value_or(0);
    const auto expected = GetParam().line(file);
    const bool seen = GetParam().completes ? sandbox.waitForLog(kCompleted, 10s) : sandbox.waitForLog(expected, 10s, 2);
    const auto peak = peakResidentKib(halyard->pid()).value_or(0);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(35s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(seen) << log;

    EXPECT_THAT(linesContaining(log, expected), Not(IsEmpty())) << log;
    const auto sizeLines =
        linesContaining(log, ": file of 73400320 bytes is larger than the limit of " + GetParam().limit + " bytes");
    EXPECT_THAT(sizeLines, Contains(HasSubstr(file.string()))) << log;
    EXPECT_EQ(occurrences(log, kCompleted) > 0, GetParam().completes) << log;
    // Reading it whole would take 70 MiB, once or twice a cycle.
    EXPECT_LT(peak - startupPeak, 32 * 1024 * kMemoryBoundScale) << "peak " << peak << " KiB";
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, OversizedFileProcessTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::testing
