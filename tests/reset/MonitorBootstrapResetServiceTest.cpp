/*
 * Runs the two steps of a monitor's BGP session reset, the bootstrap call to the controller and
 * the restart of the BIRD protocol, on state files in a temporary directory with a manual clock, a
 * scripted command runner and a scripted controller client. The bootstrap step leaves
 * RESTART_PENDING records; the restart step takes such records to RESTART_IN_PROGRESS and then
 * RESTART_COMPLETED, or back to pending when the command fails. Tests of the restart step
 * therefore seed the records themselves. Results are read from the records, the commands run, the
 * bootstrap calls and the exact log lines in order. Callbacks inside the scripted doubles look at
 * the records while a call or command is running, which proves that the write came first.
 */
#include "reset/MonitorBootstrapResetService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/Errors.hpp"
#include "host/HostServiceSupervisor.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/CheckInAnswers.hpp"
#include "support/FileTestHelpers.hpp"
#include "support/LoggedLines.hpp"
#include "support/ManualClock.hpp"
#include "support/ScriptedCapstanClient.hpp"
#include "support/ScriptedCommandRunner.hpp"
#include "support/TempDir.hpp"

namespace halyard::reset {
namespace {

using controller::BgpSessionPayload;
using controller::BgpSessionState;
using controller::MonitorLifecycleStage;
using controller::MonitorResponse;
using state::MonitorBgpSessionReset;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = state::MonitorBgpSessionResetWorkflowState;
using IpsById = common::InsertionOrderedMap<std::int64_t, std::string>;
using namespace std::chrono_literals;

// The two logger names give two views of the log: this one holds the lines of the tested service
// alone, the prefix below also takes in the marking failures logged by the session reset service.
constexpr const char* kBootstrapLogger = "halyard.reset.MonitorBootstrapResetService";
constexpr const char* kResetLoggers = "halyard.reset.";
// These names have to match the files the state classes use, because writeRaw and the exists
// checks go around those classes. With a wrong name a "was not written" check would pass without
// proving anything.
constexpr const char* kSnapshotFile = "monitor-bgp-session-snapshot.json";
constexpr const char* kResetFile = "monitor-bgp-session-reset-state.json";
constexpr const char* kInvalidJson = "{ not json";
// The whole command with its arguments joined by blanks, so socket, verb and protocol name all
// count when it is compared with joinedCalls().
constexpr const char* kRestart3 = "birdc -s /run/bird.ctl restart customer_router_3_v4";
// Tests answer this query with exit code 3, which systemctl gives for a unit that is not active,
// to play a stopped BIRD.
constexpr const char* kIsBirdActive = "systemctl is-active --quiet bird";

// A monitor waiting for its bootstrap, unless a stage is given.
MonitorResponse initializing(std::int64_t id, std::string ipAddress) {
    // The true marks the monitor as enabled. The bootstrap step wants both this and the
    // INITIALIZING stage.
    return testing::monitor(id, std::move(ipAddress), true, MonitorLifecycleStage::INITIALIZING);
}

// Several sessions may share one address; since then decides which of them counts, the highest
// winning. Tests with a single session per address leave it at 100.
BgpSessionPayload session(std::string ipAddress, BgpSessionState state, std::int64_t since = 100) {
    return {std::move(ipAddress), state, since, false};
}

// The suffix is _v4 whatever address the monitor has, since the service takes the name as it is
// given. Tests that need a _v6 name spell it out.
std::string protocolOf(std::int64_t id) {
    return "customer_router_" + std::to_string(id) + "_v4";
}

// An id left out here is a monitor without a rendered protocol, which is how tests reach that
// branch.
render::ProtocolNamesByMonitorId protocolsFor(const std::vector<std::int64_t>& ids) {
    render::ProtocolNamesByMonitorId names;
    for (const auto id : ids) {
        names.put(id, protocolOf(id));
    }
    return names;
}

// Puts the id in the last octet, so 3 becomes 192.0.2.3. Ids have to stay below 256 for the result
// to be an address.
IpsById ipsFor(const std::vector<std::int64_t>& ids) {
    IpsById ips;
    for (const auto id : ids) {
        ips.put(id, "192.0.2." + std::to_string(id));
    }
    return ips;
}

class MonitorBootstrapResetServiceTest : public ::testing::Test {
public:
    // The body runs after all the members below are built, so the state files land in the
    // temporary directory only as long as the states look at properties_ when used and not when
    // constructed.
    MonitorBootstrapResetServiceTest() {
        properties_.files.stateDir = dir_.path().string();
        properties_.supervisor.type = config::InitSystemType::SYSTEMD;
    }

    // Milliseconds since the epoch for a moment before the manual clock's current time; ago(1min)
    // is 60000 less than nowMillis().
    std::int64_t ago(std::chrono::nanoseconds duration) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch() - duration)
            .count();
    }
    // A pending record has neither address nor session start. Both are filled in by the
    // in-progress mark, and a return to pending drops them again.
    static MonitorBgpSessionReset pending(std::int64_t id, std::int64_t at) {
        return {id, State::RESTART_PENDING, at, std::nullopt, std::nullopt};
    }
    // Records come back in ascending id order, not in the order of the calls: monitors
    // bootstrapped as 12, 8 are read as 8, 12.
    std::vector<MonitorBgpSessionReset> resets() const { return resetState_.readResets().values(); }
    // A line is the level followed by the message, with " +error" at the end when an exception was
    // logged along with it. What the exception says has to be checked on the log record.
    std::vector<std::string> lines() const { return testing::loggedLines(logs_, kBootstrapLogger); }
    std::vector<std::string> allResetLines() const { return testing::loggedLines(logs_, kResetLoggers); }
    void writeRaw(const std::string& name, const std::string& content) { dir_.write(name, content); }
    // Takes its arguments in another order than the service, so that the rarely needed ones can be
    // left out. The two protocol maps have the same type and stand side by side in the real call,
    // so swapping them there would still compile.
    void restart(const render::ProtocolNamesByMonitorId& names, const IpsById& ips,
                 const std::vector<std::int64_t>& failed = {},
                 const render::ProtocolNamesByMonitorId& leftOutForAddress = {}) {
        service_.handleBirdProtocolRestartRuntime(names, leftOutForAddress, ips, failed);
    }

    // Members are built in the order they are declared, and the services are handed members that
    // stand above them. Moving one below its user would pass on an object that is not built yet.
    testing::TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    testing::ManualClock clock_;
    state::MonitorBgpSessionSnapshotState snapshotState_{properties_};
    state::MonitorBgpSessionResetState resetState_{properties_};
    MonitorSessionResetService resetService_{snapshotState_, resetState_, properties_, clock_};
    // Shared by the BIRD control and the supervisor, so birdc and systemctl calls end up in one
    // list and their order can be checked.
    testing::ScriptedCommandRunner runner_;
    bird::BirdProtocolSessionParser parser_{clock_};
    bird::BirdRuntimeControlService bird_{properties_, runner_, parser_};
    host::HostServiceSupervisor supervisor_{properties_, runner_};
    // The same throttle the service uses, so a test can record an attempt beforehand or ask
    // afterwards whether one was counted.
    host::RestartAttemptThrottle throttle_{properties_, clock_};
    testing::ScriptedCapstanClient client_;
    controller::CheckInApiService checkInApiService_{client_};
    MonitorBootstrapResetService service_{checkInApiService_, bird_,       resetService_,
                                          throttle_,          supervisor_, properties_};
    testing::CapturingLogSink logs_;
};

// ---- bootstrap of initializing monitors -----------------------------------------------------

TEST_F(MonitorBootstrapResetServiceTest, MonitorsThatAreNotEnabledAndInitializingArePassedOver) {
    // Each monitor in these lists has a protocol and an established session, so its enabled flag
    // or its stage is the sole reason left for passing it over. The empty list has to be as quiet
    // as the others.
    for (const auto& monitors : std::vector<std::vector<MonitorResponse>>{
             {},
             {testing::monitor(1, "192.0.2.1", false, MonitorLifecycleStage::INITIALIZING)},
             {testing::monitor(2, "192.0.2.2", true, MonitorLifecycleStage::BOOTSTRAPPING)},
             {testing::monitor(3, "192.0.2.3", true, MonitorLifecycleStage::ENABLED),
              testing::monitor(4, "192.0.2.4", true, std::nullopt),
              testing::monitor(5, "192.0.2.5", true, MonitorLifecycleStage::UNKNOWN)}}) {
        const auto failed = service_.handleInitializingMonitorBootstrap(
            monitors, protocolsFor({1, 2, 3, 4, 5}),
            {session("192.0.2.1", BgpSessionState::ESTABLISHED), session("192.0.2.2", BgpSessionState::ESTABLISHED),
             session("192.0.2.3", BgpSessionState::ESTABLISHED), session("192.0.2.4", BgpSessionState::ESTABLISHED),
             session("192.0.2.5", BgpSessionState::ESTABLISHED)});
        EXPECT_THAT(failed, IsEmpty());
    }
    // Being passed over is not a failure: there is neither a skip line nor the closing count of
    // failed monitors.
    EXPECT_THAT(allResetLines(), IsEmpty());
    EXPECT_THAT(client_.bootstraps, IsEmpty());
    // Not even an empty reset file may appear when there is nothing to mark.
    EXPECT_FALSE(std::filesystem::exists(dir_ / kResetFile));
}

// One set of sessions offered to monitor 12. The shown state serves twice, as the switch between
// the two expected outcomes and as the text expected in the skip line.
struct SessionCase {
    const char* name;
    std::vector<BgpSessionPayload> sessions;
    std::string shownState;  // empty when the monitor is bootstrapped
};

// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class BootstrapSessionTest : public MonitorBootstrapResetServiceTest,
                             public ::testing::WithParamInterface<SessionCase> {};

TEST_P(BootstrapSessionTest, OnlyAnEstablishedLatestSessionAtTheMonitorsAddressCounts) {
    // Runs while the controller is being called and so proves that the pending record is written
    // first. In the other order, a crash between the two would leave a bootstrapped monitor with
    // no restart waiting for it.
    client_.onBootstrap = [this](std::int64_t) { EXPECT_THAT(resets(), ElementsAre(pending(12, clock_.nowMillis()))); };
    // The blanks around the address must neither prevent the match nor show up in the log line,
    // which has the trimmed form.
    const auto failed = service_.handleInitializingMonitorBootstrap({initializing(12, " 192.0.2.12 ")},
                                                                    protocolsFor({12}), GetParam().sessions);
    // Holds for the skipped cases too: the returned list names failed calls, and a skipped monitor
    // was never called.
    EXPECT_THAT(failed, IsEmpty());
    if (GetParam().shownState.empty()) {
        EXPECT_THAT(client_.bootstraps, ElementsAre(12));
        EXPECT_THAT(resets(), ElementsAre(pending(12, clock_.nowMillis())));
        EXPECT_THAT(allResetLines(), IsEmpty());
    } else {
        EXPECT_THAT(client_.bootstraps, IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(dir_ / kResetFile));
        EXPECT_THAT(allResetLines(),
                    ElementsAre("INFO Skipping bootstrap for initializing monitor without established BGP session. "
                                "monitorId=12 monitorIpAddress=192.0.2.12 sessionState=" +
                                    GetParam().shownState + " protocolName=customer_router_12_v4",
                                "WARN Failed to bootstrap 1/1 initializing monitors; failedMonitorIds=[12]"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootstrapSessionTest,
    ::testing::Values(SessionCase{"Established", {session("192.0.2.12", BgpSessionState::ESTABLISHED)}, ""},
                      SessionCase{"Active", {session("192.0.2.12", BgpSessionState::ACTIVE)}, "ACTIVE"},
                      SessionCase{"Idle", {session("192.0.2.12", BgpSessionState::IDLE)}, "IDLE"},
                      SessionCase{"OpenSent", {session("192.0.2.12", BgpSessionState::OPEN_SENT)}, "OPEN_SENT"},
                      SessionCase{"Missing", {session("192.0.2.13", BgpSessionState::ESTABLISHED)}, "missing"},
                      SessionCase{"NoSessionsAtAll", {}, "missing"},
                      SessionCase{"LaterSessionIsActive",
                                  {session("192.0.2.12", BgpSessionState::ESTABLISHED, 100),
                                   session("::ffff:192.0.2.12", BgpSessionState::ACTIVE, 200)},
                                  "ACTIVE"},
                      SessionCase{"LaterSessionIsEstablished",
                                  {session("192.0.2.12", BgpSessionState::ACTIVE, 100),
                                   session(" 192.0.2.12", BgpSessionState::ESTABLISHED, 200)},
                                  ""},
                      SessionCase{"FirstOfEqualSinceDecides",
                                  {session("192.0.2.12", BgpSessionState::ESTABLISHED, 100),
                                   session("192.0.2.12", BgpSessionState::ACTIVE, 100)},
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both sides are brought to one form before they are compared: blanks and brackets go, letter case
// is ignored and shortened zero groups are written out. 2001:db8::15 and 2001:DB8:0:0:0:0:0:15 are
// thus the same eight groups.
TEST_F(MonitorBootstrapResetServiceTest, AddressesThatDifferOnlyInFormMatch) {
    struct Case {
        std::string monitorAddress;
        std::string sessionAddress;
    };
    // A new id per round keeps the records left by earlier rounds from having a part in the
    // result.
    std::int64_t id = 20;
    for (const auto& [monitorAddress, sessionAddress] : std::vector<Case>{{" 192.0.2.20\t", "192.0.2.20"},
                                                                          {"2001:db8::15", "2001:DB8:0:0:0:0:0:15"},
                                                                          {"2001:DB8:0:0:0:0:0:16", " 2001:db8::16 "},
                                                                          {"[2001:db8::17]", "2001:db8:0::17"}}) {
        service_.handleInitializingMonitorBootstrap({initializing(id, monitorAddress)}, protocolsFor({id}),
                                                    {session(sessionAddress, BgpSessionState::ESTABLISHED)});
        EXPECT_THAT(client_.bootstraps, ElementsAre(id)) << monitorAddress << " / " << sessionAddress;
        // The client keeps adding to this list, so without clearing it the next round would also
        // see this id.
        client_.bootstraps.clear();
        ++id;
    }
    EXPECT_THAT(allResetLines(), IsEmpty());
}

// Of the five monitors, 9 is already enabled and not counted, which makes the total 4. Monitor 5
// has no protocol, 6 has no session and the call for 8 fails, so the last line says 3/4 while the
// returned list holds 8 alone.
TEST_F(MonitorBootstrapResetServiceTest, EverySkipCountsAndOnlyFailedCallsAreReturned) {
    client_.failingBootstraps = {8};
    const auto failed = service_.handleInitializingMonitorBootstrap(
        {initializing(5, "192.0.2.5"), initializing(6, "192.0.2.6"), initializing(12, "192.0.2.12"),
         initializing(8, "192.0.2.8"), testing::monitor(9, "192.0.2.9", true, MonitorLifecycleStage::ENABLED)},
        protocolsFor({6, 12, 8, 9}),
        {session("192.0.2.5", BgpSessionState::ESTABLISHED), session("192.0.2.12", BgpSessionState::ESTABLISHED),
         session("192.0.2.8", BgpSessionState::ESTABLISHED)});
    // The restart step defers the ids it gets from here. Monitors 5 and 6 gained no pending record
    // in this step, so there is nothing of theirs to defer.
    EXPECT_THAT(failed, ElementsAre(8));
    // The client notes a call before failing it, so 8 is listed as well. The order is that of the
    // monitors passed in.
    EXPECT_THAT(client_.bootstraps, ElementsAre(12, 8));
    // The failed call keeps its pending record: the restart waits for a later cycle.
    EXPECT_THAT(resets(), ElementsAre(pending(8, clock_.nowMillis()), pending(12, clock_.nowMillis())));
    EXPECT_THAT(
        allResetLines(),
        ElementsAre("WARN Skipping bootstrap for initializing monitor without rendered BIRD protocol. monitorId=5",
                    "INFO Skipping bootstrap for initializing monitor without established BGP session. monitorId=6 "
                    "monitorIpAddress=192.0.2.6 sessionState=missing protocolName=customer_router_6_v4",
                    "ERROR Failed to transition monitorId=8 from INITIALIZING to BOOTSTRAPPING; retaining pending BIRD "
                    "protocol restart for a later refresh +error",
                    "WARN Failed to bootstrap 3/4 initializing monitors; failedMonitorIds=[5, 6, 8]"));
    // The log line shows just that an error was attached; its text is checked on the record
    // itself.
    const auto records = logs_.records();
    const auto error = std::find_if(records.begin(), records.end(),
                                    [](const auto& record) { return record.level == spdlog::level::err; });
    ASSERT_NE(error, records.end());
    EXPECT_EQ(error->errorSummary(), "I/O error on POST request: Connection refused");
}

TEST_F(MonitorBootstrapResetServiceTest, TwoMonitorsWhoseSecondCallFails) {
    client_.failingBootstraps = {7};
    const auto failed = service_.handleInitializingMonitorBootstrap(
        {initializing(12, "192.0.2.12"), initializing(7, "192.0.2.7")}, protocolsFor({12, 7}),
        {session("192.0.2.12", BgpSessionState::ESTABLISHED), session("192.0.2.7", BgpSessionState::ESTABLISHED)});
    EXPECT_THAT(failed, ElementsAre(7));
    // The two records look alike although one call succeeded and the other failed. The returned
    // list is what tells the restart step to leave 7 alone and go on with 12.
    EXPECT_THAT(resets(), ElementsAre(pending(7, clock_.nowMillis()), pending(12, clock_.nowMillis())));
    EXPECT_EQ(lines().back(), "WARN Failed to bootstrap 1/2 initializing monitors; failedMonitorIds=[7]");
}

TEST_F(MonitorBootstrapResetServiceTest, AMonitorWhoseRecordCannotBeWrittenIsNotReportedToTheController) {
    // Writing a file below this name puts a directory where the reset file belongs, so it can be
    // neither read nor replaced as a file.
    writeRaw(std::string(kResetFile) + "/inside", "x");
    const auto failed = service_.handleInitializingMonitorBootstrap(
        {initializing(12, "192.0.2.12")}, protocolsFor({12}), {session("192.0.2.12", BgpSessionState::ESTABLISHED)});
    // Empty although the monitor counts as failed in the log: without a record the controller is
    // not called, so there is no failed call to return. The monitor stays INITIALIZING there and
    // can be taken up again.
    EXPECT_THAT(failed, IsEmpty());
    EXPECT_THAT(client_.bootstraps, IsEmpty());
    EXPECT_THAT(allResetLines(),
                ElementsAre("WARN Failed to mark monitor BGP session reset as pending restart. monitorIds=[12] +error",
                            "WARN Skipping bootstrap for monitor because BGP session reset state could not be "
                            "persisted. monitorId=12 protocolName=customer_router_12_v4",
                            "WARN Failed to bootstrap 1/1 initializing monitors; failedMonitorIds=[12]"));
}

// ---- protocol restart of pending resets -----------------------------------------------------

TEST_F(MonitorBootstrapResetServiceTest, NothingPendingOrAnUnreadableFileRunsNoCommand) {
    // The empty string stands for a missing file and has to come first, because each later round
    // leaves its file behind. The other contents are an empty list, a record that is already
    // completed, and text that cannot be parsed.
    for (const std::string& content :
         {std::string(), std::string("[ ]"),
          std::string(R"([{"monitorId": 3, "state": "RESTART_COMPLETED", "stateUpdatedAtMillis": 5,
                           "ipAddress": "192.0.2.3"}])"),
          std::string(kInvalidJson)}) {
        if (!content.empty()) {
            writeRaw(kResetFile, content);
        }
        restart(protocolsFor({3}), ipsFor({3}));
        EXPECT_THAT(lines(), IsEmpty()) << content;
        // Not even the query for BIRD's status is made: the pending ids are looked up first, and
        // with none there is no reason to ask.
        EXPECT_THAT(runner_.calls(), IsEmpty()) << content;
    }
}

TEST_F(MonitorBootstrapResetServiceTest, EveryPendingIdDeferredOnlyWarns) {
    resetState_.writeResets({pending(3, 5), pending(9, 5)});
    // Id 4 failed its call but has no pending record, so the warning leaves it out, and it names
    // the others by id and not in the order given here.
    restart(protocolsFor({3, 9}), ipsFor({3, 9}), {9, 3, 4});
    EXPECT_THAT(lines(), ElementsAre("WARN Deferring pending monitor BGP session resets until a later refresh because "
                                     "bootstrap call failed. monitorIds=[3, 9]"));
    EXPECT_THAT(runner_.calls(), IsEmpty());
    // The timestamps are still 5, so deferring does not rewrite the records.
    EXPECT_THAT(resets(), ElementsAre(pending(3, 5), pending(9, 5)));
}

// Clearing comes before the question whether BIRD runs, because a record without a protocol has
// nothing to restart either way. The skip line still names 9, as it lists the ids that were
// pending when the step began.
TEST_F(MonitorBootstrapResetServiceTest, InactiveBirdStillClearsTheIdsWithoutProtocol) {
    runner_.onContains(kIsBirdActive, {3, "", ""});
    resetState_.writeResets({pending(9, 5), pending(3, 5)});
    restart(protocolsFor({3}), ipsFor({3, 9}));
    EXPECT_THAT(lines(),
                ElementsAre("WARN Clearing pending monitor BGP session resets without rendered BIRD protocols. "
                            "monitorIds=[9]",
                            "WARN Skipping reset for monitor BGP session; BIRD service is not active. birdService=bird "
                            "monitorIds=[3, 9]"));
    EXPECT_THAT(resets(), ElementsAre(pending(3, 5)));
    EXPECT_THAT(runner_.joinedCalls(), ElementsAre(kIsBirdActive));
}

// Pending 3 left out for its empty address (as IPv6, say), 5 rendered, 9 without any protocol: the
// clearing names 9 alone, then each of the others in id order; with BIRD down, the skip names 3
// and 9, and 3 stays.
TEST_F(MonitorBootstrapResetServiceTest, AMonitorLeftOutForItsAddressKeepsItsRecordAmongTheOthers) {
    // Written as 9, 5, 3 to show that the lines below follow the ids and not the order of writing.
    resetState_.writeResets({pending(9, 5), pending(5, 5), pending(3, 5)});
    const render::ProtocolNamesByMonitorId leftOut{{3, "customer_router_3_v6"}};
    auto ips = ipsFor({5, 9});
    // The empty text is put in on purpose, which is a different case from an id that is absent
    // from the map.
    ips.put(3, "");
    restart(protocolsFor({5}), ips, {}, leftOut);
    EXPECT_THAT(lines(),
                ElementsAre("WARN Clearing pending monitor BGP session resets without rendered BIRD protocols. "
                            "monitorIds=[9]",
                            "WARN Skipping reset for monitor BGP session without monitor IP address. monitorId=3 "
                            "protocolName=customer_router_3_v6",
                            "INFO Triggering reset for monitor BGP session (customer_router_5_v4)",
                            "INFO Completed reset for monitor BGP session (customer_router_5_v4)",
                            "INFO Retaining monitor BGP session reset state until the restarted session is observed. "
                            "monitorId=5 protocolName=customer_router_5_v4"));
    const auto records = resets();
    ASSERT_EQ(records.size(), 2u);
    // Still stamped 5: waiting for an address leaves the record as it was.
    EXPECT_EQ(records[0], pending(3, 5));
    EXPECT_EQ(records[1].state, State::RESTART_COMPLETED);

    // Added only now because the first half needs a running BIRD to restart monitor 5.
    runner_.onContains(kIsBirdActive, {3, "", ""});
    // Brings back 9, which the first half cleared, and drops the completed record of 5.
    resetState_.writeResets({pending(9, 5), pending(3, 5)});
    // No protocol is rendered at all here, yet the step goes on to the BIRD check because 3 is
    // among those left out for their address. Without that entry both records would be cleared and
    // no skip line would follow.
    restart({}, ips, {}, leftOut);
    EXPECT_EQ(lines().back(),
              "WARN Skipping reset for monitor BGP session; BIRD service is not active. birdService=bird "
              "monitorIds=[3, 9]");
    EXPECT_THAT(resets(), ElementsAre(pending(3, 5)));
}

// One pending monitor (3 at 192.0.2.3, protocol customer_router_3_v4, snapshot since 1000) through
// the restart step.
class RestartTest;

// One row of the restart table: what is changed before the step, and the record, command and lines
// expected after it.
struct RestartCase {
    const char* name;
    // Runs after the state files are seeded and before the step, so it can overwrite a file,
    // script a command or change the arguments.
    std::function<void(RestartTest&)> arrange;
    std::optional<State> after;  // RESTART_PENDING when unchanged or pending again; none when removed
    bool stamped;                // the record carries the current time (it changed)
    // Also settles the throttle check, since an attempt has to be counted if the command ran and
    // must not be if it did not.
    bool birdcRun;
    std::vector<std::string> lines;
};

// Needed for the same reason as the other PrintTo, and all the more as this struct holds a
// function.
void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class RestartTest : public MonitorBootstrapResetServiceTest, public ::testing::WithParamInterface<RestartCase> {
public:
    // Makes every write of a file fail from the moment the restart command runs.
    void failWritesDuringRestart(int exitCode) {
        // Matches on the last argument, the protocol name, so the systemctl query before it is
        // answered as usual.
        runner_.on([](const auto& argv) { return argv.back() == "customer_router_3_v4"; },
                   [this, exitCode](const auto&) {
                       // The limit starts inside the command and not earlier, so the in-progress
                       // mark is already on disk and the mark for the outcome is the first write
                       // to fail. It is a member because it has to outlast this callback.
                       limit.emplace(16);
                       return host::CommandResult{exitCode, "", exitCode == 0 ? "" : "syntax error"};
                   });
    }

    // These defaults lead to a successful restart; each row changes just what it is about.
    render::ProtocolNamesByMonitorId names = protocolsFor({3});
    render::ProtocolNamesByMonitorId leftOutForAddress;
    IpsById ips = ipsFor({3});
    std::vector<std::int64_t> failed;
    std::optional<testing::FileSizeLimit> limit;
};

TEST_P(RestartTest, RecordAfterTheStep) {
    // A minute in the past, so that an unchanged record can be told from one stamped with the
    // current time.
    const auto created = ago(1min);
    // The source of the 1000 expected in records that are in progress or completed.
    snapshotState_.writeSnapshots({{3, "192.0.2.3", 1000}});
    resetState_.writeResets({pending(3, created)});
    GetParam().arrange(*this);
    // The throttle counts per protocol under this key. It has to be spelled as the service builds
    // it, or the check after the step would ask about a key nobody used.
    const std::string key = "bird-protocol:customer_router_3_v4";
    // False just for the row that records an attempt itself. Afterwards a restart is allowed if it
    // was allowed before and no command ran: Deferred gives true and true, so true;
    // RestartSucceeds gives true and false, so false. Asking does not count as an attempt,
    // otherwise no row could restart.
    const bool allowedBefore = throttle_.shouldAttemptRestart(key);

    restart(names, ips, failed, leftOutForAddress);
    // Lifted right after the step, so that it cannot hit files written later by anything else in
    // the process.
    limit.reset();

    // The attempt is recorded exactly when the command runs.
    EXPECT_EQ(throttle_.shouldAttemptRestart(key), allowedBefore && !GetParam().birdcRun);

    const auto records = resets();
    if (!GetParam().after) {
        EXPECT_THAT(records, IsEmpty());
    } else {
        ASSERT_EQ(records.size(), 1u);
        const auto at = GetParam().stamped ? clock_.nowMillis() : created;
        // A record that went back to pending has lost its address and session start, so it equals
        // a new pending one apart from the time.
        if (*GetParam().after == State::RESTART_PENDING) {
            EXPECT_EQ(records[0], pending(3, at));
        } else {
            EXPECT_EQ(records[0], (MonitorBgpSessionReset{3, *GetParam().after, at, "192.0.2.3", 1000}));
        }
    }
    const auto calls = runner_.joinedCalls();
    // Counts instead of searching, so a command run twice in one step fails the test as well.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kRestart3), GetParam().birdcRun ? 1 : 0);
    EXPECT_EQ(lines(), GetParam().lines);
}

// Expected lines for monitor 3, shared by the table and by later tests. A run starts with this one
// and ends either with the failed line or with the completed and retaining lines.
const std::string kTrigger = "INFO Triggering reset for monitor BGP session (customer_router_3_v4)";
const std::string kCompleted = "INFO Completed reset for monitor BGP session (customer_router_3_v4)";
// Comes after a successful command even when the completed mark could not be written, because the
// record stays in the file in both cases.
const std::string kRetaining =
    "INFO Retaining monitor BGP session reset state until the restarted session is observed. monitorId=3 "
    "protocolName=customer_router_3_v4";
const std::string kFailed =
    "ERROR Failed to reset monitor BGP session. monitorId=3 protocolName=customer_router_3_v4 +error";

// InProgressMarkFails breaks the snapshot file and not the reset file: the mark takes the session
// start from the snapshot, so an unreadable one stops it, while a missing one merely leaves the
// start empty. In the two rows that fail writes during the restart, the record stays
// RESTART_IN_PROGRESS, because that mark was written before the command and nothing could replace
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, RestartTest,
    ::testing::Values(
        RestartCase{"Deferred",
                    [](RestartTest& t) { t.failed = {3}; },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Deferring pending monitor BGP session resets until a later refresh because bootstrap call "
                     "failed. monitorIds=[3]"}},
        RestartCase{"NoRenderedProtocol",
                    [](RestartTest& t) { t.names = {}; },
                    std::nullopt,
                    false,
                    false,
                    {"WARN Clearing pending monitor BGP session resets without rendered BIRD protocols. "
                     "monitorIds=[3]"}},
        RestartCase{"NoRenderedProtocolBirdNotActive",
                    [](RestartTest& t) {
                        t.names = {};
                        // A stopped BIRD makes no difference here. Once the record is cleared
                        // nothing is left to restart, so no skip line follows.
                        t.runner_.onContains(kIsBirdActive, {3, "", ""});
                    },
                    std::nullopt,
                    false,
                    false,
                    {"WARN Clearing pending monitor BGP session resets without rendered BIRD protocols. "
                     "monitorIds=[3]"}},
        RestartCase{"BirdNotActive",
                    [](RestartTest& t) {
                        t.runner_.onContains(kIsBirdActive, {3, "", ""});
                    },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session; BIRD service is not active. birdService=bird "
                     "monitorIds=[3]"}},
        RestartCase{"NoAddressInTheAnswer",
                    [](RestartTest& t) { t.ips = {}; },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session without monitor IP address. monitorId=3 "
                     "protocolName=customer_router_3_v4"}},
        RestartCase{"BlankAddressInTheAnswer",
                    [](RestartTest& t) { t.ips.put(3, " \t"); },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session without monitor IP address. monitorId=3 "
                     "protocolName=customer_router_3_v4"}},
        // Left out of the rendering for its address (blank, or holding what no address can hold):
        // the record waits for the address.
        RestartCase{"BlankAddressLeftOutOfTheRendering",
                    [](RestartTest& t) {
                        // Monitor 3 moves from the rendered protocols to those left out for their
                        // address. That is what keeps the record, where NoRenderedProtocol loses
                        // it.
                        t.leftOutForAddress = std::move(t.names);
                        // A map that was moved from has no guaranteed content, so it is emptied
                        // explicitly.
                        t.names = {};
                        t.ips.put(3, " ");
                    },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session without monitor IP address. monitorId=3 "
                     "protocolName=customer_router_3_v4"}},
        RestartCase{"UnusableAddressLeftOutOfTheRendering",
                    [](RestartTest& t) {
                        t.leftOutForAddress = std::move(t.names);
                        t.names = {};
                        // Not blank, but a semicolon, a line break and braces cannot be part of an
                        // address. It is handled like a missing address, and its text does not
                        // appear in the log line.
                        t.ips.put(3, "192.0.2.3;\nprotocol static x { ipv4; }");
                    },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session without monitor IP address. monitorId=3 "
                     "protocolName=customer_router_3_v4"}},
        RestartCase{"ThrottleRefuses",
                    [](RestartTest& t) { t.throttle_.recordRestartAttempt("bird-protocol:customer_router_3_v4"); },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session (customer_router_3_v4); reset grace period still "
                     "active for 60s"}},
        RestartCase{"InProgressMarkFails",
                    [](RestartTest& t) { t.writeRaw(kSnapshotFile, kInvalidJson); },
                    State::RESTART_PENDING,
                    false,
                    false,
                    {"WARN Skipping reset for monitor BGP session (customer_router_3_v4); reset state could not be "
                     "persisted. monitorId=3"}},
        RestartCase{"RestartCommandFails",
                    [](RestartTest& t) {
                        // The command is matched by its text and answers with exit code 1, which
                        // sends the record back to pending with a new timestamp.
                        t.runner_.onContains(kRestart3, {1, "", "syntax error"});
                    },
                    State::RESTART_PENDING,
                    true,
                    true,
                    {kTrigger, kFailed}},
        RestartCase{"RestartAndPendingMarkFail",
                    [](RestartTest& t) { t.failWritesDuringRestart(1); },
                    State::RESTART_IN_PROGRESS,
                    true,
                    true,
                    {kTrigger, kFailed}},
        RestartCase{"RestartSucceeds",
                    [](RestartTest&) {},
                    State::RESTART_COMPLETED,
                    true,
                    true,
                    {kTrigger, kCompleted, kRetaining}},
        RestartCase{"RestartSucceedsCompletedMarkFails",
                    [](RestartTest& t) { t.failWritesDuringRestart(0); },
                    State::RESTART_IN_PROGRESS,
                    true,
                    true,
                    {kTrigger,
                     "WARN Completed reset for monitor BGP session (customer_router_3_v4), but reset state could not "
                     "be marked completed. monitorId=3",
                     kCompleted, kRetaining}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorBootstrapResetServiceTest, AFailedRestartDoesNotKeepTheNextMonitorFromBeingRestarted) {
    runner_.onContains(kRestart3, {1, "", "syntax error"});
    // Both the records and the protocol names are given as 9, 3, yet 3 is restarted first: the
    // step goes by id. That puts the failing monitor ahead of the one that must still be
    // restarted.
    resetState_.writeResets({pending(9, 5), pending(3, 5)});
    restart(protocolsFor({9, 3}), ipsFor({9, 3}));
    // Monitor 9 is completed without a session start because this test writes no snapshot.
    EXPECT_THAT(resets(), ElementsAre(pending(3, clock_.nowMillis()),
                                      MonitorBgpSessionReset{9, State::RESTART_COMPLETED, clock_.nowMillis(),
                                                             "192.0.2.9", std::nullopt}));
    // BIRD's status is asked once for the whole step, not once per monitor.
    EXPECT_THAT(runner_.joinedCalls(),
                ElementsAre(kIsBirdActive, kRestart3, "birdc -s /run/bird.ctl restart customer_router_9_v4"));
    EXPECT_THAT(lines(),
                ElementsAre(kTrigger, kFailed, "INFO Triggering reset for monitor BGP session (customer_router_9_v4)",
                            "INFO Completed reset for monitor BGP session (customer_router_9_v4)",
                            "INFO Retaining monitor BGP session reset state until the restarted session is "
                            "observed. monitorId=9 protocolName=customer_router_9_v4"));
    const auto records = logs_.records();
    const auto error = std::find_if(records.begin(), records.end(),
                                    [](const auto& record) { return record.level == spdlog::level::err; });
    ASSERT_NE(error, records.end());
    // The error carries the command, its exit code and what it wrote, which makes it usable
    // without the log lines around it.
    EXPECT_EQ(error->errorSummary(),
              "Command failed: birdc -s /run/bird.ctl restart customer_router_3_v4 (exit=1) details=syntax error");
}

TEST_F(MonitorBootstrapResetServiceTest, TheAttemptAndTheInProgressRecordComeBeforeTheCommand) {
    const std::string key = "bird-protocol:customer_router_3_v6";
    // Checks inside a callback pass unnoticed if the callback never runs; this flag makes that a
    // failure.
    bool checked = false;
    runner_.on([](const auto& argv) { return argv.back() == "customer_router_3_v6"; },
               [&](const auto&) {
                   // The attempt has to be counted before the command runs, so that a command that
                   // fails or throws still starts the grace period.
                   EXPECT_FALSE(throttle_.shouldAttemptRestart(key));
                   EXPECT_THAT(resets(),
                               ElementsAre(MonitorBgpSessionReset{3, State::RESTART_IN_PROGRESS, clock_.nowMillis(),
                                                                  "2001:db8:0:0:0:0:0:3", 1000}));
                   checked = true;
                   return host::CommandResult{0, "", ""};
               });
    snapshotState_.writeSnapshots({{3, "2001:db8:0:0:0:0:0:3", 1000}});
    resetState_.writeResets({pending(3, 5)});
    IpsById ips;
    // Differs from the snapshot in blanks, letter case and shortened zeros. The record still gets
    // the full lower-case form and the start 1000, so the address is brought to that form before
    // the snapshot is searched.
    ips.put(3, " 2001:DB8::3 ");
    restart({{3, "customer_router_3_v6"}}, ips);
    EXPECT_TRUE(checked);
    EXPECT_THAT(resets(), ElementsAre(MonitorBgpSessionReset{3, State::RESTART_COMPLETED, clock_.nowMillis(),
                                                             "2001:db8:0:0:0:0:0:3", 1000}));
}

// The grace period is 60 seconds, and what is left of it is cut down to whole seconds but not
// below 1. After 30.2 s, 29.8 s remain and 29s is shown; after 59.5 s, half a second remains and
// 1s is shown instead of 0s, as it is with a single nanosecond to go. At exactly 60 s the restart
// is allowed again.
TEST_F(MonitorBootstrapResetServiceTest, TheGracePeriodIsShownInWholeSecondsAndNeverAsZero) {
    struct Case {
        std::chrono::nanoseconds later;
        std::string shown;  // empty when the restart is allowed again
    };
    for (const auto& [later, shown] :
         std::vector<Case>{{0s, "60s"}, {30200ms, "29s"}, {59500ms, "1s"}, {59999999999ns, "1s"}, {60s, ""}}) {
        resetState_.writeResets({pending(3, 5)});
        restart(protocolsFor({3}), ipsFor({3}));  // restarts and records the attempt
        // The first restart completed the record, and the second would find nothing to do without
        // a pending one.
        resetService_.markRestartPending(3);
        clock_.advance(later);
        // Drops the lines and, below, the commands of the first restart, so that the checks see
        // the second one alone.
        logs_.clear();
        runner_.clearCalls();
        restart(protocolsFor({3}), ipsFor({3}));
        if (shown.empty()) {
            EXPECT_EQ(lines().front(), kTrigger);
        } else {
            EXPECT_THAT(lines(),
                        ElementsAre("WARN Skipping reset for monitor BGP session (customer_router_3_v4); reset "
                                    "grace period still active for " +
                                    shown));
            // The status query comes before the throttle is asked, so it shows up even when the
            // restart is refused.
            EXPECT_THAT(runner_.joinedCalls(), ElementsAre(kIsBirdActive));
        }
        // Moves well past the grace period, so the attempts of this round cannot refuse the first
        // restart of the next.
        clock_.advance(1h);
    }
}

TEST_F(MonitorBootstrapResetServiceTest, AnUnknownBirdStatusEndsTheStepWithOneErrorLine) {
    // The query throws instead of giving an exit code, so BIRD is neither known to run nor known
    // to be stopped. The exception ends the whole step but does not leave it.
    runner_.onContainsThrow("systemctl", std::make_exception_ptr(common::TimeoutError("systemctl timed out")));
    resetState_.writeResets({pending(3, 5)});
    restart(protocolsFor({3}), ipsFor({3}));
    EXPECT_THAT(lines(), ElementsAre("ERROR Failed to reset requested monitor BGP session protocols +error"));
    // The record is untouched, so a later refresh finds it pending again.
    EXPECT_THAT(resets(), ElementsAre(pending(3, 5)));
}

}  // namespace
}  // namespace halyard::reset

namespace halyard::reset {
namespace {

// ---- many monitors at once: one write per step ----------------------------------------------

TEST_F(MonitorBootstrapResetServiceTest, EveryPendingRecordIsOnDiskBeforeTheFirstCall) {
    // Runs in each of the three calls. In the first one it already expects all three records,
    // which a write per monitor just before its own call would not satisfy.
    client_.onBootstrap = [this](std::int64_t) {
        EXPECT_THAT(resets(), ElementsAre(pending(4, clock_.nowMillis()), pending(7, clock_.nowMillis()),
                                          pending(9, clock_.nowMillis())));
    };
    const auto failed = service_.handleInitializingMonitorBootstrap(
        {initializing(9, "192.0.2.9"), initializing(4, "192.0.2.4"), initializing(7, "192.0.2.7")},
        protocolsFor({4, 7, 9}),
        {session("192.0.2.4", BgpSessionState::ESTABLISHED), session("192.0.2.7", BgpSessionState::ESTABLISHED),
         session("192.0.2.9", BgpSessionState::ESTABLISHED)});
    EXPECT_THAT(failed, IsEmpty());
    // The calls keep the order of the monitors passed in, unlike the records, which are sorted by
    // id.
    EXPECT_THAT(client_.bootstraps, ElementsAre(9, 4, 7));
}

// The write of all pending records fails, whether the file cannot be read first or (its records
// held from earlier in the cycle) cannot be replaced: no monitor is reported, each has its lines.
TEST_F(MonitorBootstrapResetServiceTest, AFailedWriteOfAllPendingRecordsReportsNoMonitor) {
    for (const bool held : {false, true}) {
        // The previous round left a directory under this name, which has to go before the records
        // can be read.
        std::filesystem::remove_all(dir_ / kResetFile);
        logs_.clear();
        // Kept in a named variable so that the returned object lives until the end of the round
        // and not just to the end of this statement.
        const auto cycle = resetService_.holdStateFilesForCycle();
        if (held) {
            // Has the records read while the file can still be read, so that in this round it is
            // the write that fails. It has to come before the directory is put in place.
            ASSERT_TRUE(resetService_.pendingRestartMonitorIds());
        }
        writeRaw(std::string(kResetFile) + "/inside", "x");
        const auto failed = service_.handleInitializingMonitorBootstrap(
            {initializing(12, "192.0.2.12"), initializing(5, "192.0.2.5"), initializing(7, "192.0.2.7")},
            protocolsFor({12, 7}),
            {session("192.0.2.12", BgpSessionState::ESTABLISHED), session("192.0.2.7", BgpSessionState::ESTABLISHED)});
        EXPECT_THAT(failed, IsEmpty());
        EXPECT_THAT(client_.bootstraps, IsEmpty());
        // Monitor 5 has its line first, as it is sorted out before anything is written. The one
        // failed write is then reported separately for 12 and 7, followed by their skip lines. The
        // closing line counts all three and lists them in the order passed in.
        EXPECT_THAT(
            allResetLines(),
            ElementsAre("WARN Skipping bootstrap for initializing monitor without rendered BIRD protocol. monitorId=5",
                        "WARN Failed to mark monitor BGP session reset as pending restart. monitorIds=[12] +error",
                        "WARN Failed to mark monitor BGP session reset as pending restart. monitorIds=[7] +error",
                        "WARN Skipping bootstrap for monitor because BGP session reset state could not be persisted. "
                        "monitorId=12 protocolName=customer_router_12_v4",
                        "WARN Skipping bootstrap for monitor because BGP session reset state could not be persisted. "
                        "monitorId=7 protocolName=customer_router_7_v4",
                        "WARN Failed to bootstrap 3/3 initializing monitors; failedMonitorIds=[12, 5, 7]"))
            << "held=" << held;
    }
}

TEST_F(MonitorBootstrapResetServiceTest, EveryInProgressMarkIsOnDiskBeforeTheFirstRestart) {
    resetState_.writeResets({pending(3, 5), pending(9, 5)});
    std::size_t restarts = 0;
    // The verb stands second to last, before the protocol name, so this matches the restart of
    // both monitors but not the status query. The size is checked first because the index would
    // wrap around for a shorter list.
    runner_.on([](const auto& argv) { return argv.size() > 1 && argv[argv.size() - 2] == "restart"; },
               [&](const auto&) {
                   ++restarts;
                   // The first restart's record is completed only after the last one.
                   EXPECT_EQ(resets()[0].state, State::RESTART_IN_PROGRESS);
                   EXPECT_EQ(resets()[1].state, State::RESTART_IN_PROGRESS);
                   return host::CommandResult{0, "", ""};
               });
    restart(protocolsFor({3, 9}), ipsFor({3, 9}));
    // Proves that the checks in the callback ran for both monitors.
    EXPECT_EQ(restarts, 2u);
    EXPECT_EQ(resets()[0].state, State::RESTART_COMPLETED);
    EXPECT_EQ(resets()[1].state, State::RESTART_COMPLETED);
}

// The write of all in-progress marks fails: no command runs, no attempt is counted, and each
// monitor has the lines of a single failed mark.
TEST_F(MonitorBootstrapResetServiceTest, AFailedWriteOfAllInProgressMarksRestartsNothing) {
    resetState_.writeResets({pending(3, 5), pending(9, 5)});
    const auto cycle = resetService_.holdStateFilesForCycle();
    // Reads the records into the held state before the file is replaced below, so the step still
    // knows 3 and 9 as pending and gets as far as the marks.
    ASSERT_TRUE(resetService_.pendingRestartMonitorIds());
    // The plain file has to go first, because a directory is about to take its name.
    std::filesystem::remove(dir_ / kResetFile);
    writeRaw(std::string(kResetFile) + "/inside", "x");
    restart(protocolsFor({3, 9}), ipsFor({3, 9}));
    EXPECT_THAT(runner_.joinedCalls(), ElementsAre(kIsBirdActive));
    // An attempt counted here would make the next refresh refuse the restart for the length of the
    // grace period although nothing was restarted.
    EXPECT_TRUE(throttle_.shouldAttemptRestart("bird-protocol:customer_router_3_v4"));
    EXPECT_THAT(allResetLines(),
                ElementsAre("WARN Failed to mark monitor BGP session reset as in progress. monitorId=3 +error",
                            "WARN Failed to mark monitor BGP session reset as in progress. monitorId=9 +error",
                            "WARN Skipping reset for monitor BGP session (customer_router_3_v4); reset state could not "
                            "be persisted. monitorId=3",
                            "WARN Skipping reset for monitor BGP session (customer_router_9_v4); reset state could not "
                            "be persisted. monitorId=9"));
}

// The write of all outcomes fails after the restarts: the succeeded ones get their warning before
// their completed lines, the failed one its pending warning; the records stay in progress.
TEST_F(MonitorBootstrapResetServiceTest, AFailedWriteOfAllOutcomesLeavesTheRecordsInProgress) {
    resetState_.writeResets({pending(3, 5), pending(9, 5)});
    // The records are held for the step, so that swapping the file below disturbs the writing of
    // the outcomes and not an earlier read.
    const auto cycle = resetService_.holdStateFilesForCycle();
    runner_.onContains(kRestart3, {1, "", "syntax error"});
    // Monitor 9 is restarted last, so by now both in-progress marks are written and both commands
    // have been started. What comes next is the write of the outcomes, and that is the one meant
    // to fail.
    runner_.on([](const auto& argv) { return argv.back() == "customer_router_9_v4"; },
               [this](const auto&) {
                   // The file is moved aside and not deleted, so that what it held at this moment
                   // can be checked at the end.
                   std::filesystem::rename(dir_ / kResetFile, dir_ / "kept.json");
                   writeRaw(std::string(kResetFile) + "/inside", "x");
                   return host::CommandResult{0, "", ""};
               });
    restart(protocolsFor({3, 9}), ipsFor({3, 9}));
    // The completed mark of 9 is tried before the pending mark of 3, although 3 was restarted
    // first. The closing lines of 9 wait for its mark, while the error of 3 is logged right after
    // its command.
    EXPECT_THAT(
        allResetLines(),
        ElementsAre("INFO Triggering reset for monitor BGP session (customer_router_3_v4)",
                    "ERROR Failed to reset monitor BGP session. monitorId=3 protocolName=customer_router_3_v4 +error",
                    "INFO Triggering reset for monitor BGP session (customer_router_9_v4)",
                    "WARN Failed to mark monitor BGP session reset as completed. monitorId=9 +error",
                    "WARN Failed to mark monitor BGP session reset as pending restart. monitorIds=[3] +error",
                    "WARN Completed reset for monitor BGP session (customer_router_9_v4), but reset state could not be "
                    "marked completed. monitorId=9",
                    "INFO Completed reset for monitor BGP session (customer_router_9_v4)",
                    "INFO Retaining monitor BGP session reset state until the restarted session is observed. "
                    "monitorId=9 protocolName=customer_router_9_v4"));
    // The directory has to be removed before the kept file can take its old name again.
    std::filesystem::remove_all(dir_ / kResetFile);
    std::filesystem::rename(dir_ / "kept.json", dir_ / kResetFile);
    // Neither outcome reached the file, so the failed and the successful restart look the same to
    // whoever reads it next.
    EXPECT_EQ(resets()[0].state, State::RESTART_IN_PROGRESS);
    EXPECT_EQ(resets()[1].state, State::RESTART_IN_PROGRESS);
}

}  // namespace
}  // namespace halyard::reset
