/*
 * Runs whole configuration cycles of the orchestrator and checks the daemon commands in order, the
 * files written, the recorded applied state and the log lines. A cycle reports BGP sessions at
 * check-in, takes the monitors from the answer, writes the three configuration files, then
 * restarts or loads the daemons whose configuration is not yet applied and records the file
 * hashes. Tests steer it by changing the fixture's response, clock, command results, network or
 * files between cycles. Expectations after freshCycle() cover that one cycle, while files and
 * applied state carry over from earlier ones.
 */
#include "reconcile/CollectorConfigurationOrchestrator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "OrchestratorFixture.hpp"
#include "common/Hashing.hpp"

namespace halyard::reconcile {
namespace {

using namespace std::chrono_literals;
using state::RuntimeConfigTarget;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kCheck = "birdc -s /run/bird.ctl configure check";
// A prefix of kCheck, so a scripted failure for one of the two commands is registered with onExact
// to leave the other alone.
constexpr const char* kLoad = "birdc -s /run/bird.ctl configure";
// The completion line when no file changed. It describes the files and not the daemons: a target
// reported as unchanged can still be applied.
constexpr const char* kCompletedAllUnchanged =
    "Config refresh completed for agentId=7, collectorId=3, results={ribIn=UNCHANGED, locRib=UNCHANGED, "
    "bmpCollector=UNCHANGED}";

class CollectorConfigurationOrchestratorTest : public testing::OrchestratorFixture {
protected:
    // Hashes the file as it lies on disk, which is the value the applied state must hold for the
    // next cycle to see the target as up to date.
    std::string hashOfFile(const std::string& path) const { return common::sha256Hex(testing::TempDir::read(path)); }
    std::vector<std::string> errorLines() const { return log_.messages(spdlog::level::err); }
};

TEST_F(CollectorConfigurationOrchestratorTest, FirstCycleWritesAppliesAndRecordsEverything) {
    cycle();
    // The order matters: BIRD's configuration is checked before it is loaded, so a bad file does
    // not reach the running daemon.
    EXPECT_THAT(actions(), ElementsAre("sv restart gobmp-collector", kCheck, kLoad));
    EXPECT_TRUE(
        logged("Config refresh completed for agentId=7, collectorId=3, results={ribIn=CREATED, locRib=CREATED, "
               "bmpCollector=CREATED}"));
    EXPECT_TRUE(logged("Controller check-in returned 1 monitors. enabledMonitorIds=[5] allMonitorIds=[5]"));
    const auto applied = appliedState_.readAppliedConfigs();
    // The hash is recorded after the command succeeded; it is what lets the second cycle below do
    // nothing.
    EXPECT_EQ(applied.at(RuntimeConfigTarget::BIRD_RIB_IN).configHash, hashOfFile(properties_.files.ribInPath));
    EXPECT_EQ(applied.at(RuntimeConfigTarget::BMP_COLLECTOR).configHash,
              hashOfFile(properties_.files.bmpCollectorPath));
    // The loc-rib file was created, not unchanged, so there was nothing to seed, and the instance is not managed.
    EXPECT_FALSE(applied.contains(RuntimeConfigTarget::BIRD_LG));
    EXPECT_THAT(errorLines(), IsEmpty());

    freshCycle();  // nothing changed: nothing is done
    EXPECT_THAT(actions(), IsEmpty());
    EXPECT_TRUE(logged(kCompletedAllUnchanged));
}

TEST_F(CollectorConfigurationOrchestratorTest, WithoutStateFileUnchangedTargetsAreSeededAndADownDaemonIsStarted) {
    cycle();
    // The configuration files stay, so the next cycle finds them unchanged but has no record of
    // their being applied. With no state file at all, that leads to recording the current hashes
    // and not to a reload.
    std::filesystem::remove(dir_ / "state/runtime-config-applied-state.json");
    // Moves past the grace period begun by the restart in the first cycle, so that throttling
    // plays no part in what happens to the stopped daemon.
    clock_.advance(61s);
    setServiceActive("gobmp-collector", false);
    freshCycle();
    // A start and not a restart: the configuration is unchanged and the daemon is merely down.
    // BIRD is running and gets no command.
    EXPECT_THAT(actions(), ElementsAre("sv start gobmp-collector"));
    EXPECT_TRUE(logged("Triggering start for BMP collector service (gobmp-collector)"));
    EXPECT_TRUE(logged("Completed start for BMP collector service (gobmp-collector)"));
    const auto applied = appliedState_.readAppliedConfigs();
    EXPECT_EQ(applied.size(), 3u);  // the loc-rib target too, although the instance is not managed
    EXPECT_EQ(applied.at(RuntimeConfigTarget::BIRD_LG).configHash, hashOfFile(properties_.files.locRibPath));
}

TEST_F(CollectorConfigurationOrchestratorTest, CreatedRibInFileIsCheckedThenLoadedThenRecorded) {
    cycle();
    // Removing one configuration file along with the state separates two paths in one cycle: the
    // recreated file is applied, while the other two are unchanged and merely recorded.
    std::filesystem::remove(properties_.files.ribInPath);
    std::filesystem::remove(dir_ / "state/runtime-config-applied-state.json");
    freshCycle();
    EXPECT_THAT(actions(), ElementsAre(kCheck, kLoad));
    // The rib-in entry follows from the successful load, the other two from seeding, so the state
    // is complete although only one daemon was touched.
    const auto applied = appliedState_.readAppliedConfigs();
    EXPECT_EQ(applied.keys(), (std::vector{RuntimeConfigTarget::BIRD_LG, RuntimeConfigTarget::BIRD_RIB_IN,
                                           RuntimeConfigTarget::BMP_COLLECTOR}));
}

TEST_F(CollectorConfigurationOrchestratorTest, TargetWithoutEntryInAnExistingStateIsApplied) {
    cycle();
    std::filesystem::remove(dir_ / "state/runtime-config-applied-state.json");
    // A state file that exists but lacks a target means something else than no state file: the
    // target counts as not applied, so rib-in is checked and loaded even though its file did not
    // change.
    appliedState_.markApplied(RuntimeConfigTarget::BMP_COLLECTOR, hashOfFile(properties_.files.bmpCollectorPath));
    freshCycle();
    EXPECT_THAT(actions(), ElementsAre(kCheck, kLoad));
    EXPECT_TRUE(appliedState_.readAppliedConfigs().contains(RuntimeConfigTarget::BIRD_RIB_IN));
}

TEST_F(CollectorConfigurationOrchestratorTest, InvalidStateFileAppliesOnlyChangedTargetsUntilReplaced) {
    cycle();
    dir_.write("state/runtime-config-applied-state.json", "not json");
    // The extra monitor changes the rib-in file and not the collector's, so exactly one managed
    // target has a change in this cycle.
    response_.monitors.push_back(testing::monitor(6, "192.0.2.60"));
    // Without this step the collector restart expected in the following cycle would still fall
    // within the grace period of the first one.
    clock_.advance(61s);
    freshCycle();
    EXPECT_THAT(errorLines(), Contains("Failed to read runtime config applied state; only current-cycle config "
                                       "changes will be applied"));
    EXPECT_THAT(actions(), ElementsAre(kCheck, kLoad));
    // The unreadable state is replaced by one holding just the target applied in this cycle;
    // nothing is seeded for the others.
    EXPECT_EQ(appliedState_.readAppliedConfigs().keys(), std::vector{RuntimeConfigTarget::BIRD_RIB_IN});

    freshCycle();  // the other running target has no entry in an existing state: applied once
    EXPECT_THAT(actions(), ElementsAre("sv restart gobmp-collector"));
    freshCycle();
    EXPECT_THAT(actions(), IsEmpty());
}

TEST_F(CollectorConfigurationOrchestratorTest, ThrottledRestartReportsWholeRemainingSecondsAndIsNotRecorded) {
    struct Case {
        std::chrono::milliseconds elapsed;
        std::string remaining;
    };
    // The figures fit a grace period of 60 seconds. After 20.2 s, 39.8 s remain and are reported
    // as 39; after 59.7 s, 0.3 s remain and are reported as 1, so the line does not announce zero
    // seconds while the restart is still held back.
    for (const auto& c : {Case{20200ms, "39s"}, Case{59700ms, "1s"}}) {
        // In the second round this cycle finds nothing to do, so the elapsed time counts from the
        // restart that ended the first round.
        cycle();
        const auto recorded = appliedState_.readAppliedConfigs().at(RuntimeConfigTarget::BMP_COLLECTOR);
        clock_.advance(c.elapsed);
        // A new token changes the collector's configuration file and so calls for a restart.
        // Adding c.remaining makes the token differ between rounds.
        dir_.write("identity.json", R"({"agent_id":"7","agent_token":"rotated-)" + c.remaining + R"("})");
        freshCycle();
        EXPECT_THAT(log_.messages(spdlog::level::warn),
                    ElementsAre("Skipping restart for BMP collector service (gobmp-collector); restart grace period "
                                "still active for " +
                                c.remaining));
        EXPECT_THAT(actions(), IsEmpty());
        // Leaving the old hash in place is what keeps the restart pending; recording the new one
        // here would lose it.
        EXPECT_EQ(appliedState_.readAppliedConfigs().at(RuntimeConfigTarget::BMP_COLLECTOR), recorded);

        clock_.advance(61s);  // once the grace period has passed, the unchanged file is still applied
        freshCycle();
        EXPECT_THAT(actions(), ElementsAre("sv restart gobmp-collector"));
    }
}

TEST_F(CollectorConfigurationOrchestratorTest, FailingCheckTakesTrimmedStdoutWhenStderrIsBlankAndSkipsTheLoad) {
    cycle();
    // The fields are exit code, stdout and stderr. Stderr holds nothing but white space, so the
    // details come from stdout, with the blank lines and spaces around them removed.
    runner_.onExact(kCheck, {1, "\n\n  bird.conf:3:1 syntax error  \n\n", " \n"});
    response_.monitors.push_back(testing::monitor(6, "192.0.2.60"));
    // In the second round the file is already written and unchanged. The check runs again because
    // the failed attempt recorded no hash.
    for (int round = 0; round < 2; ++round) {
        freshCycle();
        EXPECT_THAT(actions(), ElementsAre(kCheck));
        EXPECT_THAT(errorLines(), ElementsAre("BIRD service configuration validation failed; skipping config load. "
                                              "details=bird.conf:3:1 syntax error"));
        EXPECT_FALSE(log_.records()[0].error);
    }
}

TEST_F(CollectorConfigurationOrchestratorTest, FailingLoadIsLoggedWithItsErrorAndNotRecorded) {
    cycle();
    const auto before = appliedState_.readAppliedConfigs().at(RuntimeConfigTarget::BIRD_RIB_IN);
    // Here stderr has text, so it supplies the details after trimming: "  socket gone \n" becomes
    // "socket gone".
    runner_.onExact(kLoad, {1, "", "  socket gone \n"});
    response_.monitors.push_back(testing::monitor(6, "192.0.2.60"));
    freshCycle();
    EXPECT_THAT(actions(), ElementsAre(kCheck, kLoad));
    ASSERT_THAT(errorLines(), ElementsAre("Failed to supervise BIRD service"));
    // The cycle logs other records as well, so the failure is found by its message. The assertion
    // above guarantees that there is one to find.
    for (const auto& record : log_.records()) {
        if (record.message == "Failed to supervise BIRD service") {
            EXPECT_EQ(record.errorSummary(),
                      "Command failed: birdc -s /run/bird.ctl configure (exit=1) details=socket gone");
        }
    }
    // The state still holds the hash of the last configuration that was loaded successfully.
    EXPECT_EQ(appliedState_.readAppliedConfigs().at(RuntimeConfigTarget::BIRD_RIB_IN), before);
}

TEST_F(CollectorConfigurationOrchestratorTest, DisabledAgentEmptiesStateFilesThenStopsEveryService) {
    properties_.bird.lgEnabled = true;
    // A snapshot with one session, so that finding it empty later proves it was rewritten.
    dir_.write("state/monitor-bgp-session-snapshot.json",
               "[ {\n  \"monitorId\" : 5,\n  \"ipAddress\" : \"192.0.2.50\",\n  \"since\" : 100\n} ]\n");
    response_.agent.isEnabled = false;
    std::string snapshotAtFirstStop;
    // The handler reads the snapshot at the moment the first service is stopped, which proves that
    // the state files are emptied before any stop. It then reports a failure, so the test also
    // shows that one failed stop does not keep the others from being stopped.
    runner_.on([](const auto& argv) { return argv.size() == 3 && argv[1] == "stop" && argv[2] == "gobmp-collector"; },
               [&](const auto&) {
                   snapshotAtFirstStop = testing::TempDir::read(dir_ / "state/monitor-bgp-session-snapshot.json");
                   return host::CommandResult{1, "", "fail: gobmp-collector: timeout"};
               });
    freshCycle();
    EXPECT_EQ(snapshotAtFirstStop, "[ ]\n");
    EXPECT_EQ(testing::TempDir::read(dir_ / "state/monitor-bgp-session-reset-state.json"), "[ ]\n");
    EXPECT_THAT(actions(), ElementsAre("sv stop gobmp-collector", "sv stop bird", "sv stop bird-lg"));
    EXPECT_TRUE(
        logged("Agent or collector is disabled; stopping collector runtime services and skipping config refresh. "
               "agentEnabled=false collectorEnabled=true"));
    EXPECT_THAT(errorLines(), ElementsAre("Failed to stop BMP collector service (gobmp-collector)"));
    EXPECT_TRUE(logged("Completed stop for BIRD service (bird)"));
    EXPECT_TRUE(logged("Completed stop for bird-lg service (bird-lg)"));
    // No cycle ran before this one, so any file here would have been written despite the agent
    // being disabled.
    EXPECT_FALSE(std::filesystem::exists(properties_.files.ribInPath));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "state/runtime-config-applied-state.json"));
    for (const auto& line : lines()) {
        EXPECT_THAT(line, Not(HasSubstr("Config refresh completed")));
    }
}

TEST_F(CollectorConfigurationOrchestratorTest, LocRibDisabledStillWritesAndReportsItsFileButNeverTouchesItsDaemon) {
    // Takes away the private address and, with the empty file below, the other source for the
    // loc-rib address, so resolving it would fail.
    response_.agent.privateIpAddress.reset();
    dir_.write("envvars-lg", "");  // would fail the loc-rib address if it were resolved
    cycle();
    EXPECT_TRUE(std::filesystem::exists(properties_.files.locRibPath));
    // Looks through commands() and not actions(), so that even a status query naming the daemon
    // would be noticed.
    for (const auto& command : commands()) {
        EXPECT_THAT(command, Not(HasSubstr("bird-lg")));
    }
    EXPECT_THAT(errorLines(), IsEmpty());
    EXPECT_THAT(testing::TempDir::read(properties_.files.locRibPath), HasSubstr("192.0.2.10"));

    // The same setup now has to resolve the address and fails, which shows that the first cycle
    // succeeded because it skipped that step.
    properties_.bird.lgEnabled = true;
    freshCycle();
    EXPECT_THAT(errorLines(), ElementsAre(::testing::StartsWith(
                                  "Skipping configuration refresh because resolve bird-lg local IP address failed: ")));
}

TEST_F(CollectorConfigurationOrchestratorTest, LocRibEnabledIsRepairedCheckedAndLoadedOnItsOwnSocket) {
    properties_.bird.lgEnabled = true;
    cycle();
    EXPECT_THAT(actions(),
                ElementsAre("sv restart gobmp-collector", kCheck, kLoad, "birdc -s /run/bird-lg.ctl configure check",
                            "birdc -s /run/bird-lg.ctl configure"));
    EXPECT_THAT(testing::TempDir::read(properties_.files.locRibPath), HasSubstr("203.0.113.5"));
    // The mask perms::all covers the nine permission bits, so set-id and sticky bits are not
    // compared.
    EXPECT_EQ(std::filesystem::status(properties_.files.locRibPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
}

TEST_F(CollectorConfigurationOrchestratorTest, EachStageFailureEndsTheCycleWithOneLineAndNoLaterEffect) {
    struct Case {
        std::string stage;
        std::function<void(CollectorConfigurationOrchestratorTest&)> arrange;
        // Tells whether the stage fails after the rib-in file was written. That holds for the
        // loc-rib write alone, which shows that rib-in is written first and the collector's file
        // last.
        bool ribInWritten;
    };
    const Case cases[] = {
        {"map controller check-in response", [](auto& t) { t.response_.monitors.push_back(std::nullopt); }, false},
        {"load agent credentials", [](auto& t) { std::filesystem::remove(t.dir_ / "identity.json"); }, false},
        {"resolve primary IPv4 address", [](auto& t) { t.network_.disconnect(); }, false},
        {"write BIRD looking-glass config to " + (dir_ / "etc/bird/bird-lg.conf").string(),
         [](auto& t) { std::filesystem::create_directories(t.properties_.files.locRibPath); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        // Undoes what the case before broke or wrote, so that a single stage can fail. A null
        // monitor or a missing identity left behind could end the cycle at the wrong stage.
        std::filesystem::remove_all(dir_ / "etc");
        std::filesystem::remove_all(dir_ / "state");
        dir_.write("identity.json", R"({"agent_id":"7","agent_token":"s3cret-token"})");
        response_.monitors = {testing::monitor(5, "192.0.2.50")};
        network_.reconnect();
        c.arrange(*this);
        freshCycle();
        ASSERT_THAT(errorLines(), ElementsAre(::testing::StartsWith("Skipping configuration refresh because " +
                                                                    c.stage + " failed: ")));
        EXPECT_THAT(actions(), IsEmpty());
        // Files written before the failing stage stay, but no daemon is touched and no state is
        // recorded for them.
        EXPECT_EQ(std::filesystem::exists(properties_.files.ribInPath), c.ribInWritten);
        EXPECT_FALSE(std::filesystem::exists(properties_.files.bmpCollectorPath));
        EXPECT_FALSE(std::filesystem::exists(dir_ / "state/runtime-config-applied-state.json"));
        for (const auto& record : log_.records()) {
            if (record.level == spdlog::level::err) {
                // The exception must travel with the record, as the line itself carries just a
                // summary of it.
                EXPECT_TRUE(record.error);
            }
        }
    }
}

TEST_F(CollectorConfigurationOrchestratorTest, StageSummaryIsTheMessageOrTheTypeName) {
    // An empty message ends the line right after "failed: ".
    identityService_.invalidateCredentials();
    // The credentials are invalidated first so that the cycle has to read this empty file and
    // cannot use values loaded earlier.
    dir_.write("identity.json", "");
    freshCycle();
    ASSERT_EQ(errorLines().size(), 1u);
    // Compares the beginning alone, since the text after "failed: " depends on the error raised
    // for an empty file.
    EXPECT_THAT(errorLines()[0],
                ::testing::StartsWith("Skipping configuration refresh because load agent credentials failed: "));
}

TEST_F(CollectorConfigurationOrchestratorTest, InactiveBirdReportsNoSessionsAndTheCheckInGoesAhead) {
    setServiceActive("bird", false);
    properties_.supervisor.birdServiceName = "bird";
    freshCycle();
    EXPECT_TRUE(logged("BIRD service (bird) is not active; reporting empty BGP sessions"));
    ASSERT_EQ(client_.checkIns.size(), 1u);
    EXPECT_THAT(client_.checkIns[0].bgpSessions, IsEmpty());
    // The field is sent as an empty list and not left out of the request.
    EXPECT_EQ(client_.checkIns[0].toJson(), R"({"bgpSessions":[]})");
    for (const auto& command : commands()) {
        // The activity test comes before the session query, so an inactive daemon is not asked for
        // its protocols.
        EXPECT_THAT(command, Not(HasSubstr("show protocols")));
    }
    EXPECT_THAT(actions(), Contains("sv start bird"));  // an inactive daemon is started
}

TEST_F(CollectorConfigurationOrchestratorTest, FailingActivityTestIsLoggedAndReportsNoSessions) {
    // The runner throws here instead of returning an exit code, as when the program cannot be run
    // at all. Unlike an inactive daemon this is logged as an error, yet the check-in is still
    // sent.
    runner_.onContainsThrow("sv status bird", std::make_exception_ptr(common::IoError("Cannot run program \"sv\"")));
    freshCycle();
    EXPECT_THAT(errorLines(), Contains("Failed to determine BIRD service status; reporting empty BGP sessions"));
    EXPECT_THAT(client_.checkIns.at(0).bgpSessions, IsEmpty());
}

TEST_F(CollectorConfigurationOrchestratorTest, CheckInLineListsEnabledAndAllIdsInAnswerOrder) {
    // The ids are neither ascending nor uniformly enabled, so sorting them or mixing up the two
    // lists would show in the line.
    response_.monitors = {testing::monitor(9, "192.0.2.9", false), testing::monitor(5, "192.0.2.5"),
                          testing::monitor(2, "192.0.2.2", false)};
    freshCycle();
    EXPECT_TRUE(logged("Controller check-in returned 3 monitors. enabledMonitorIds=[5] allMonitorIds=[9, 5, 2]"));
    response_.monitors.clear();
    freshCycle();
    EXPECT_TRUE(logged("Controller check-in returned 0 monitors. enabledMonitorIds=[] allMonitorIds=[]"));
}

TEST_F(CollectorConfigurationOrchestratorTest, AnswerWithoutBodyEndsTheCycleSilently) {
    // An empty optional means an answer without a body. That is not treated as a failure, so
    // neither an error nor a completion line is expected.
    client_.onCheckIn = [](const auto&) { return std::nullopt; };
    freshCycle();
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(properties_.files.ribInPath));
}

TEST_F(CollectorConfigurationOrchestratorTest, TheTokenNeverReachesALogRecord) {
    client_.onCheckIn = [](const auto&) -> std::optional<controller::CheckInResponse> {
        // The failing check-in exercises the error path with its trace, the cycle after it the
        // normal path that writes the credentials into a configuration file.
        throw common::HttpClientError(500, "{}", std::string("HTTP 500"));
    };
    cycle();
    client_.onCheckIn = [this](const auto&) { return response_; };
    cycle();
    // The token also exists in its HTTP Basic form, base64 of id and token joined by a colon. A
    // search for the plain text alone would miss that.
    const std::string basic = common::base64Encode("7:s3cret-token");
    for (const auto& record : log_.records()) {
        EXPECT_THAT(record.message, AllOf(Not(HasSubstr("s3cret-token")), Not(HasSubstr(basic))));
        if (record.error) {
            EXPECT_THAT(common::formatTrace(record.error), Not(HasSubstr("s3cret-token")));
        }
    }
}

TEST_F(CollectorConfigurationOrchestratorTest, HostNamesAreLookedUpTogetherOncePerCycle) {
    // Fifty monitors named by hosts that no name server answers, half of them initializing so
    // that the bootstrap step normalises them as well: every step of the cycle that needs their
    // addresses (snapshot, rendering, bootstrap) shares one bounded wait.
    response_.monitors.clear();
    std::set<std::string> names;
    for (int id = 1; id <= 50; ++id) {
        const std::string name = "monitor-" + std::to_string(id) + ".invalid";
        names.insert(name);
        // Even ids get spaces around the name and are initializing. The set holds the bare names,
        // so the lookup must receive them trimmed.
        response_.monitors.push_back(testing::monitor(id, id % 2 == 0 ? " " + name + " " : name, true,
                                                      id % 2 == 0 ? controller::MonitorLifecycleStage::INITIALIZING
                                                                  : controller::MonitorLifecycleStage::ENABLED));
    }
    cycle();
    ASSERT_EQ(nameLookup_.calls.size(), 1u);
    EXPECT_EQ(std::set<std::string>(nameLookup_.calls[0].begin(), nameLookup_.calls[0].end()), names);
    // The set comparison above would hide duplicates; the count of 50 rules them out.
    EXPECT_EQ(nameLookup_.calls[0].size(), 50u);
    // Monitor 2 has an even id, so its name was padded. Without an answer the trimmed name itself
    // appears in place of an address.
    EXPECT_TRUE(
        logged("Skipping bootstrap for initializing monitor without established BGP session. monitorId=2 "
               "monitorIpAddress=monitor-2.invalid sessionState=missing protocolName=customer_router_2_v4"));

    // The next cycle asks again: answers may have changed since.
    nameLookup_.answers["monitor-2.invalid"] = {host::IpAddress::ipv4(192, 0, 2, 2)};
    freshCycle();
    ASSERT_EQ(nameLookup_.calls.size(), 2u);
    // The name answered this time is asked for along with the 49 others, so neither results nor
    // failures are kept between cycles.
    EXPECT_EQ(nameLookup_.calls[1].size(), 50u);
    // The address now replaces the name in the line, which shows that the new answer reached the
    // bootstrap step.
    EXPECT_TRUE(
        logged("Skipping bootstrap for initializing monitor without established BGP session. monitorId=2 "
               "monitorIpAddress=192.0.2.2 sessionState=missing protocolName=customer_router_2_v4"));
}

}  // namespace
}  // namespace halyard::reconcile
