// The built binary meeting JSON that a tree would make many times larger than it is (arrays
// nested millions deep), and JSON that a NUL would cut short: the check-in answer and each state
// file fail through the usual failure of the step that reads them, while the process's peak
// memory stays within the document's own size and a little more.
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kStarted = "Halyard started with version";
constexpr const char* kCompleted = "Config refresh completed for agentId=7, collectorId=3";
constexpr long kHeadroomKib = 64 * 1024;

std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
}

// The bound on the peak: the document, once, and the process's own needs.
long boundKib(std::size_t documentBytes) {
    return (static_cast<long>(documentBytes / 1024) + kHeadroomKib) * kMemoryBoundScale;
}

struct DeepAnswer {
    const char* name;
    // The members around the deep one.
    std::string members;
};
void PrintTo(const DeepAnswer& answer, std::ostream* os) {
    *os << answer.name;
}

class DeeplyNestedCheckInAnswerProcessTest : public ::testing::TestWithParam<DeepAnswer> {};

TEST_P(DeeplyNestedCheckInAnswerProcessTest, FailsTheCheckInAsAnUnreadableAnswerWithinItsOwnSize) {
    // 16.6 MB, just under the bound on an answer's body.
    const std::string body = "{" + GetParam().members + "\"x\":" + nestedArrays(8'300'000) + "}";
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, body));
    HalyardSandbox sandbox(controller.baseUrl());
    auto halyard = sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog(kStarted, 10s)) << halyard->stderrText();

    const std::string expected =
        "Skipping controller check-in because an unexpected error occurred: HTTP 200 from controller. The manager "
        "will retry on the next scheduled run.";
    const bool twice = sandbox.waitForLog(expected, 15s, 2);
    const auto peak = peakResidentKib(halyard->pid());
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(twice) << log;

    EXPECT_THAT(linesContaining(log, expected)[0], HasSubstr("ERROR"));
    EXPECT_THAT(log, Not(HasSubstr(kCompleted)));
    ASSERT_TRUE(peak);
    RecordProperty("peakKib", std::to_string(*peak));
    EXPECT_LT(*peak, boundKib(body.size())) << "peak " << *peak << " KiB";
    EXPECT_FALSE(fs::exists(sandbox.ribInPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeeplyNestedCheckInAnswerProcessTest,
    ::testing::Values(DeepAnswer{"WithoutRecords", ""},
                      DeepAnswer{
                          "WithSoundRecords",
                          R"("agent":{"id":7,"isEnabled":true},)"
                          R"("collector":{"id":3,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1",)"
                          R"("isEnabled":true},)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StateFile {
    const char* name;
    const char* fileName;
    // The line of the step that reads it.
    const char* line;
    const char* errorPrefix;
};
void PrintTo(const StateFile& file, std::ostream* os) {
    *os << file.name;
}

const StateFile kStateFiles[] = {
    {"Applied", "runtime-config-applied-state.json",
     "Failed to read runtime config applied state; only current-cycle config changes will be applied",
     "Invalid runtime config applied state: "},
    {"Reset", "monitor-bgp-session-reset-state.json", "Failed to read monitor BGP session reset state; ",
     "Invalid monitor BGP session reset state: "},
    {"Snapshot", "monitor-bgp-session-snapshot.json", "Failed to read monitor BGP session snapshot; ",
     "Invalid monitor BGP session snapshot: "},
};

class DeeplyNestedStateFileProcessTest : public ::testing::TestWithParam<StateFile> {};

TEST_P(DeeplyNestedStateFileProcessTest, IsUnreadableWithinItsOwnSizeAndTheCycleGoesOn) {
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    // 66 MB, just under the bound on a state file.
    const std::string content = nestedArrays(33'000'000);
    writeFile(sandbox.stateDir() / GetParam().fileName, content);

    auto halyard = sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog(kStarted, 10s)) << halyard->stderrText();
    const bool completed = sandbox.waitForLog(GetParam().line, 15s) && sandbox.waitForLog(kCompleted, 15s);
    const auto peak = peakResidentKib(halyard->pid());
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(completed) << log;

    EXPECT_THAT(log, HasSubstr(std::string(GetParam().errorPrefix) + "nested deeper than 64 levels"));
    ASSERT_TRUE(peak);
    RecordProperty("peakKib", std::to_string(*peak));
    EXPECT_LT(*peak, boundKib(content.size())) << "peak " << *peak << " KiB";
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, DeeplyNestedStateFileProcessTest, ::testing::ValuesIn(kStateFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A record the program wrote, a NUL and a stale record after it: the library alone would read the
// first part as the whole file and take the stale hash for applied.
TEST(NulInStateFileProcessTest, TheAppliedStateFileIsUnreadableAndTheCycleGoesOn) {
    FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    const std::string written =
        "[ {\n  \"target\" : \"BIRD_RIB_IN\",\n  \"configHash\" : \"" + std::string(64, 'a') + "\"\n} ]\n";
    writeFile(sandbox.stateDir() / "runtime-config-applied-state.json",
              written + std::string(1, '\0') + R"([ {"target" : "BIRD_LG", "configHash" : "b"} ])");

    auto halyard = sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog(kStarted, 10s)) << halyard->stderrText();
    const bool completed = sandbox.waitForLog(kCompleted, 15s);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(completed) << log;

    const auto lines = linesContaining(
        log, "Failed to read runtime config applied state; only current-cycle config changes will be applied");
    ASSERT_THAT(lines, Not(IsEmpty())) << log;
    EXPECT_THAT(lines[0], HasSubstr("ERROR"));
    EXPECT_THAT(log, HasSubstr("Invalid runtime config applied state: invalid JSON: the text holds a NUL character"));
}

}  // namespace
}  // namespace halyard::testing
