// The built binary running real cycles: stand-in birdc and sv on PATH, a fake controller on
// loopback, every file in a temp dir.
#include <signal.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Hashing.hpp"
#include "support/ChildProcess.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"
#include "support/TempDir.hpp"

namespace halyard::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Monitor 5 is enabled and has a password, so the log can be searched for it; monitor 6 is
// disabled, so the lists of enabled and of all ids differ.
constexpr const char* kCheckInAnswer = R"({
  "agent": {"id": 7, "isEnabled": true},
  "collector": {"id": 3, "asn": 65000, "peeringIpV4": "192.0.2.1", "peeringIpV6": "2001:db8::1", "isEnabled": true},
  "monitors": [
    {"id": 5, "asn": 65005, "ipAddress": "192.0.2.50", "password": "m0nitor-pw", "isEnabled": true, "lifecycleStage": "ENABLED"},
    {"id": 6, "asn": 65006, "ipAddress": "2001:db8::6", "isEnabled": false, "lifecycleStage": "DISABLED"}
  ]})";

// The search resumes one character after each match, so overlapping matches count: "aa" occurs 3
// times in "aaaa".
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(RefreshCycleProcessTest, TwoCyclesWriteApplyAndRecordThenNothingMore) {
    testing::TempDir dir;
    testing::FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in", testing::FakeResponse::json(200, kCheckInAnswer));
    dir.write("identity.json", R"({"agent_id":"7","agent_token":"s3cret-token"})");
    std::filesystem::create_directories(dir / "standins");

    testing::ChildProcess::Options options;
    // The cron expression starts a cycle each second, so two cycles fit well within the wait
    // below. The configuration files and the state directory are all placed under the temp dir.
    options.argv = {HALYARD_BINARY,
                    "--profiles.active=local",
                    "--halyard.scheduler-cron=*/1 * * * * *",
                    "--halyard.supervisor.type=runit",
                    "--halyard.proxy.base-url=" + controller.baseUrl(),
                    "--halyard.identity.file=" + (dir / "identity.json").string(),
                    "--halyard.files.rib-in-path=" + (dir / "etc/bird.conf").string(),
                    "--halyard.files.loc-rib-path=" + (dir / "etc/bird-lg.conf").string(),
                    "--halyard.files.bmp-collector-path=" + (dir / "etc/gobmp-collector").string(),
                    "--halyard.files.state-dir=" + (dir / "state").string()};
    options.setEnv = {{"PATH", std::string(HALYARD_FIXTURES_DIR) + "/standins:" + std::getenv("PATH")},
                      {"STANDIN_DIR", (dir / "standins").string()}};
    options.workingDirectory = dir.path();
    options.outputDirectory = dir / "out";
    testing::ChildProcess halyard(options);

    auto completions = [&] { return count(halyard.stdoutText(), "Config refresh completed for agentId=7"); };
    // Waits at most 100 times 100 ms, about 10 seconds, and then goes on either way. A shortfall
    // is reported after the process has ended, together with its output.
    for (int i = 0; i < 100 && completions() < 2; ++i)
        std::this_thread::sleep_for(100ms);
    halyard.signal(SIGTERM);
    ASSERT_EQ(halyard.waitFor(35s), 143);
    const auto log = halyard.stdoutText();
    ASSERT_GE(completions(), 2) << log << halyard.stderrText();

    // CREATED can come from the first cycle alone, as the temp dir starts without these files.
    // UNCHANGED in the next check shows that a later cycle compared them and left them as they
    // were.
    EXPECT_THAT(log, HasSubstr("Config refresh completed for agentId=7, collectorId=3, results={ribIn=CREATED, "
                               "locRib=CREATED, bmpCollector=CREATED}"));
    EXPECT_THAT(log, HasSubstr("Config refresh completed for agentId=7, collectorId=3, results={ribIn=UNCHANGED, "
                               "locRib=UNCHANGED, bmpCollector=UNCHANGED}"));
    EXPECT_THAT(log, HasSubstr("Controller check-in returned 2 monitors. enabledMonitorIds=[5] allMonitorIds=[5, 6]"));
    // This belongs to the first cycle, before BIRD is started, and explains the empty bgpSessions
    // list expected of the first check-in below.
    EXPECT_THAT(log, HasSubstr("BIRD service (bird) is not active; reporting empty BGP sessions"));
    EXPECT_EQ(log.find("s3cret-token"), std::string::npos);
    EXPECT_EQ(log.find("m0nitor-pw"), std::string::npos);

    const auto ribIn = testing::TempDir::read(dir / "etc/bird.conf");
    EXPECT_THAT(ribIn, HasSubstr("customer_router_5_v4"));
    EXPECT_THAT(ribIn, HasSubstr("timeformat protocol iso long ms;"));
    EXPECT_THAT(testing::TempDir::read(dir / "etc/gobmp-collector"), HasSubstr(controller.baseUrl() + "/data/bgp/bmp"));
    EXPECT_TRUE(std::filesystem::exists(dir / "etc/bird-lg.conf"));
    const auto applied = testing::TempDir::read(dir / "state/runtime-config-applied-state.json");
    EXPECT_THAT(applied, HasSubstr("\"BIRD_RIB_IN\""));
    EXPECT_THAT(applied, HasSubstr("\"BMP_COLLECTOR\""));

    // First cycle: both daemons down, so both are started (a start needs no reconfiguration);
    // later cycles: BIRD runs, its sessions are listed, and nothing changed.
    auto commands = testing::TempDir::read(dir / "standins/commands.log");
    // BIRD is down when the first cycle looks for sessions, so the first listing marks the start
    // of a later cycle. What stands before it in the log is the first cycle's work.
    auto firstListing = commands.find("birdc -r -s /run/bird.ctl show protocols all");
    ASSERT_NE(firstListing, std::string::npos) << commands;
    // An exact comparison, so the order counts too: the collector is started before BIRD, and a
    // status query comes ahead of each start.
    EXPECT_EQ(commands.substr(0, firstListing),
              "sv status bird\n"
              "sv status gobmp-collector\n"
              "sv start gobmp-collector\n"
              "sv status bird\n"
              "sv start bird\n"
              "sv status bird\n");
    // These two searches cover the whole log, later cycles included.
    EXPECT_EQ(commands.find("configure"), std::string::npos);
    EXPECT_EQ(commands.find("restart"), std::string::npos);

    const auto checkIns = controller.requests("/control/bgp/check-in");
    // Fatal, because the first element is read next.
    ASSERT_GE(checkIns.size(), 2u);
    EXPECT_EQ(checkIns[0].body, R"({"bgpSessions":[]})");
}

// The vn-agent may write its id as a JSON number of any length: it goes out with every digit, in
// the Basic value of the check-in and in the BMP collector's file alike.
TEST(RefreshCycleProcessTest, ANumericAgentIdBeyond64BitsGoesOutWithItsDigits) {
    testing::FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in",
                                  testing::FakeResponse::json(200, testing::standardCheckInAnswer()));
    testing::HalyardSandbox sandbox(controller.baseUrl());
    // The id is a bare JSON number of 23 digits, while an unsigned 64-bit integer holds at most 20
    // and a double keeps about 16. Reading it as either would change what is sent.
    sandbox.dir().write("identity.json", std::string(R"({"agent_id":12345678901234567890123,"agent_token":")") +
                                             testing::HalyardSandbox::kAgentToken + "\"}");
    auto halyard = sandbox.start();
    // The 7 is the agent id in the controller's answer, not the number in the identity file.
    const bool completed = sandbox.waitForLog("Config refresh completed for agentId=7", 10s);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    ASSERT_TRUE(completed) << sandbox.mainLog();

    // Basic authentication encodes the id, a colon and the token as one string, so a single lost
    // digit changes the expected value.
    const auto basic =
        common::base64Encode(std::string("12345678901234567890123:") + testing::HalyardSandbox::kAgentToken);
    const auto checkIns = controller.requests("/control/bgp/check-in");
    ASSERT_FALSE(checkIns.empty());
    EXPECT_EQ(checkIns[0].header("Authorization"), "Basic " + basic);
    // The line breaks on both sides make this match a whole line, so a value with something added
    // at its end would fail.
    EXPECT_THAT(testing::TempDir::read(sandbox.bmpCollectorPath()), HasSubstr("\nBASIC_AUTH=" + basic + "\n"));
    // The encoded value is passed in because it reveals the token as surely as the plain text
    // does.
    EXPECT_THAT(sandbox.leakedSecrets({basic}), ::testing::IsEmpty());
}

// A monitor that the answer lists twice has a snapshot record for each entry.
TEST(RefreshCycleProcessTest, AMonitorListedTwiceHasTwoSnapshotRecords) {
    testing::FakeController controller;
    // Monitor 5 stands first and last with monitor 6 between, so its two entries are not
    // neighbours in the answer.
    controller.setDefaultResponse("/control/bgp/check-in", testing::FakeResponse::json(200, R"({
  "agent": {"id": 7, "isEnabled": true},
  "collector": {"id": 3, "asn": 65000, "peeringIpV4": "192.0.2.1", "peeringIpV6": "2001:db8::1", "isEnabled": true},
  "monitors": [
    {"id": 5, "asn": 65005, "ipAddress": "192.0.2.50", "isEnabled": true, "lifecycleStage": "ENABLED"},
    {"id": 6, "asn": 65006, "ipAddress": "192.0.2.60", "isEnabled": true, "lifecycleStage": "ENABLED"},
    {"id": 5, "asn": 65005, "ipAddress": "192.0.2.50", "isEnabled": true, "lifecycleStage": "ENABLED"}
  ]})"));
    testing::HalyardSandbox sandbox(controller.baseUrl());
    sandbox.markServiceRunning("bird");
    // The sessions are listed with 6 ahead of 5 and have different times, so a record with the
    // wrong session's time would show.
    sandbox.writeProtocolListing(testing::protocolListing(
        {{"customer_router_6_v4", "192.0.2.60", "1714557600"}, {"customer_router_5_v4", "192.0.2.50", "1714557605"}}));
    auto halyard = sandbox.start();
    // The last argument asks for two completions, so the file is read after a second cycle has had
    // the chance to rewrite it.
    const bool completed = sandbox.waitForLog("Config refresh completed for agentId=7", 10s, 2);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    ASSERT_TRUE(completed) << sandbox.mainLog();

    const std::string record5 = "  \"monitorId\" : 5,\n  \"ipAddress\" : \"192.0.2.50\",\n  \"since\" : 1714557605\n";
    // The records come out as 5, 5, 6, which is neither the order of the answer (5, 6, 5) nor that
    // of the listing (6, 5). The whole text is compared, so spacing and the final line break count
    // as well.
    EXPECT_EQ(testing::TempDir::read(sandbox.stateDir() / "monitor-bgp-session-snapshot.json"),
              "[ {\n" + record5 + "}, {\n" + record5 +
                  "}, {\n  \"monitorId\" : 6,\n  \"ipAddress\" : \"192.0.2.60\",\n  \"since\" : 1714557600\n} ]\n");
    EXPECT_THAT(sandbox.stateFileFailures(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace halyard::app
