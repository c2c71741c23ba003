// The built binary on a new collector host: many monitors INITIALIZING with established sessions,
// all bootstrapped and restarted in one cycle, each pending record on disk before its controller
// call; when the reset file cannot be written, none of them reported; and a pending restart that
// waits while the monitor's address is blank.
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/CollectorConfigurationProperties.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using State = state::MonitorBgpSessionResetWorkflowState;

// The ids run from 1 to this number and become the last octet of each monitor's address, so it
// must stay below 254, the collector's own octet. The expectations that spell out monitorId=40 and
// 40/40 have to change with it.
constexpr int kMonitors = 40;

// A comma goes ahead of each monitor but the first, which keeps the array valid JSON. Id 40, for
// example, gets asn 65040 and address 192.0.2.40.
std::string initializingAnswer() {
    std::string monitors;
    for (int id = 1; id <= kMonitors; ++id) {
        monitors += std::string(id == 1 ? "" : ",") + R"({"id": )" + std::to_string(id) + R"(, "asn": )" +
                    std::to_string(65000 + id) + R"(, "ipAddress": "192.0.2.)" + std::to_string(id) +
                    R"(", "isEnabled": true, "lifecycleStage": "INITIALIZING"})";
    }
    return R"({"agent": {"id": 7, "isEnabled": true},
  "collector": {"id": 3, "asn": 65000, "peeringIpV4": "192.0.2.254", "peeringIpV6": "2001:db8::1", "isEnabled": true},
  "monitors": [)" +
           monitors + "]}";
}

class MonitorBootstrapProcessTest : public ::testing::Test {
protected:
    MonitorBootstrapProcessTest() {
        controller_.setDefaultResponse("/control/bgp/check-in", testing::FakeResponse::json(200, initializingAnswer()));
        controller_.setDefaultResponse(testing::FakeResponse::empty(200));  // the bootstrap calls
        // Names and addresses must match the check-in answer: id 5 is customer_router_5_v4 at
        // 192.0.2.5.
        std::vector<testing::ListedSession> sessions;
        for (int id = 1; id <= kMonitors; ++id) {
            sessions.push_back({"customer_router_" + std::to_string(id) + "_v4", "192.0.2." + std::to_string(id),
                                "2024-05-01 10:00:05.456"});
        }
        sandbox_.writeProtocolListing(testing::protocolListing(sessions));
        // With BIRD down, the first cycle would report no sessions and would not read the listing
        // above.
        sandbox_.markServiceRunning("bird");
        sandbox_.markServiceRunning("gobmp-collector");
        // Members are initialised before this body runs, so resets_ has already been built from
        // properties_. The tests read through resets_ later, when the path is set.
        properties_.files.stateDir = sandbox_.stateDir().string();
    }

    // Runs until the first cycle completes; its log.
    std::string firstCycle() {
        auto halyard = sandbox_.start();
        // The result is kept and checked after the process has stopped, so a timeout still ends
        // the process and the failure message carries the whole log.
        const bool completed = sandbox_.waitForLog("Config refresh completed for agentId=7", 60s);
        halyard->signal(SIGTERM);
        // 143 is 128 + 15, the exit status for SIGTERM. A fatal ASSERT would not compile here,
        // because the function returns a value.
        EXPECT_EQ(halyard->waitFor(30s), 143);
        EXPECT_TRUE(completed) << sandbox_.mainLog();
        return sandbox_.mainLog();
    }

    // Matches on the end of the path alone, so a second call for the same monitor raises the
    // total.
    std::size_t bootstrapCalls() const {
        std::size_t calls = 0;
        for (const auto& request : controller_.requests()) {
            calls += request.path.ends_with("/bootstrap") ? 1 : 0;
        }
        return calls;
    }

    // The order of these members matters: sandbox_ asks controller_ for its URL and resets_ takes
    // properties_, so each must be declared after the one it uses.
    testing::FakeController controller_;
    testing::HalyardSandbox sandbox_{controller_.baseUrl()};
    config::CollectorConfigurationProperties properties_;
    state::MonitorBgpSessionResetState resets_{properties_};
};

TEST_F(MonitorBootstrapProcessTest, EveryMonitorIsBootstrappedAfterItsPendingRecordAndRestartedOnce) {
    std::mutex mutex;
    std::set<std::string> calledWithoutRecord;
    // The record is read while the bootstrap request is being observed. The file left at the end
    // cannot show the order, since by then the state has moved on to RESTART_COMPLETED.
    controller_.setRequestObserver([&](const testing::RecordedRequest& request) {
        if (!request.path.ends_with("/bootstrap")) {
            return;
        }
        // For /control/bgp/monitors/12/bootstrap the cut leaves 12/bootstrap, and stoll stops at
        // the slash and gives 12.
        const auto id = std::stoll(request.path.substr(std::string("/control/bgp/monitors/").size()));
        const auto records = resets_.readResets();
        const auto record = records.find(id);
        if (record == records.end() || record->second.state != State::RESTART_PENDING) {
            const std::lock_guard lock(mutex);
            calledWithoutRecord.insert(request.path);
        }
    });
    // The observer refers to the local mutex and set; firstCycle returns after the binary has
    // exited, while both still exist.
    const auto log = firstCycle();
    EXPECT_EQ(bootstrapCalls(), static_cast<std::size_t>(kMonitors));
    EXPECT_THAT(calledWithoutRecord, ::testing::IsEmpty());
    EXPECT_EQ(testing::occurrences(sandbox_.commandsLog(), " restart customer_router_"),
              static_cast<std::size_t>(kMonitors));
    // A restart does not remove its record, which is why all 40 are still expected in the file
    // below.
    EXPECT_EQ(testing::occurrences(log, "Retaining monitor BGP session reset state until the restarted session"),
              static_cast<std::size_t>(kMonitors));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Failed to bootstrap")));
    const auto records = resets_.readResets();
    // Fatal, because the loop below would pass without checking anything if the map were empty.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kMonitors));
    for (const auto& [id, record] : records) {
        EXPECT_EQ(record.state, State::RESTART_COMPLETED) << id;
        EXPECT_EQ(record.ipAddress, "192.0.2." + std::to_string(id));
    }
}

TEST_F(MonitorBootstrapProcessTest, AResetFileThatCannotBeWrittenReportsNoMonitor) {
    // A directory stands where the file belongs, and a file cannot be renamed over a directory.
    // The child keeps it from being empty, so a plain remove fails as well. Unlike a permission
    // change, this also holds when the tests run as root.
    std::filesystem::create_directories(sandbox_.stateDir() / state::MonitorBgpSessionResetState::kFileName / "inside");
    const auto log = firstCycle();
    EXPECT_EQ(bootstrapCalls(), 0u);
    // The text stops at "monitorId=" so that it matches the line of any monitor; the next check
    // spells out one line in full.
    EXPECT_EQ(testing::occurrences(log,
                                   "Skipping bootstrap for monitor because BGP session reset state could not be "
                                   "persisted. monitorId="),
              static_cast<std::size_t>(kMonitors));
    EXPECT_THAT(log, HasSubstr("Skipping bootstrap for monitor because BGP session reset state could not be "
                               "persisted. monitorId=40 protocolName=customer_router_40_v4"));
    EXPECT_THAT(log, HasSubstr("Failed to bootstrap 40/40 initializing monitors; failedMonitorIds=[1, 2, 3, "));
    EXPECT_EQ(sandbox_.commandsLog().find(" restart customer_router_"), std::string::npos);
}

// Both values are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes. An address of " " arrives as a string holding one space.
std::string monitor5Answer(const std::string& stage, const std::string& ipAddress) {
    return R"({"agent": {"id": 7, "isEnabled": true},
  "collector": {"id": 3, "asn": 65000, "peeringIpV4": "192.0.2.254", "peeringIpV6": "2001:db8::1", "isEnabled": true},
  "monitors": [{"id": 5, "asn": 65005, "ipAddress": ")" +
           ipAddress + R"(", "isEnabled": true, "lifecycleStage": ")" + stage + R"("}]})";
}

// Bootstrapped, but its first restart fails; then the controller gives its address blank for two
// answers: the monitor is left out of bird.conf, and its restart waits for the address instead
// of being forgotten.
TEST_F(MonitorBootstrapProcessTest, APendingRestartWaitsWhileTheMonitorsAddressIsBlank) {
    // The constructor has set up the answer with 40 monitors, so both defaults are set again below
    // for monitor 5 alone.
    controller_.reset();
    const std::string checkIn = "/control/bgp/check-in";
    // Check-in 1 has the address, 2 and 3 have it blank, and from the fourth on the default brings
    // it back.
    controller_.enqueue(checkIn, testing::FakeResponse::json(200, monitor5Answer("INITIALIZING", "192.0.2.5")));
    controller_.enqueue(checkIn, testing::FakeResponse::json(200, monitor5Answer("BOOTSTRAPPING", " ")));
    controller_.enqueue(checkIn, testing::FakeResponse::json(200, monitor5Answer("BOOTSTRAPPING", " ")));
    controller_.setDefaultResponse(checkIn,
                                   testing::FakeResponse::json(200, monitor5Answer("BOOTSTRAPPING", "192.0.2.5")));
    controller_.setDefaultResponse(testing::FakeResponse::empty(200));
    sandbox_.writeProtocolListing(
        testing::protocolListing({{"customer_router_5_v4", "192.0.2.5", "2024-05-01 10:00:05.456"}}));
    // The first restart finds no failed-once file, creates it and exits with 1; later ones find it
    // and succeed. The command is logged before the case, so the failed restart is in commands.log
    // too.
    sandbox_.installBirdc(
        "echo \"birdc $*\" >> \"$STANDIN_DIR/commands.log\"\n"
        "case \"$*\" in\n"
        "  *\"show protocols all\"*) cat \"$STANDIN_DIR/protocols.txt\" ;;\n"
        "  *configure*) echo \"Reading configuration from bird.conf\"; echo \"Configuration OK\" ;;\n"
        "  *restart*) [ -e \"$STANDIN_DIR/failed-once\" ] || { touch \"$STANDIN_DIR/failed-once\"; exit 1; } ;;\n"
        "esac\n");
    // The record as each check-in finds it: what the cycle before left.
    std::mutex mutex;
    // An empty optional means that no record existed. Index i belongs to check-in i + 1.
    std::vector<std::optional<State>> recordAtCheckIn;
    controller_.setRequestObserver([&](const testing::RecordedRequest& request) {
        if (request.path != checkIn) {
            return;
        }
        const auto records = resets_.readResets();
        const auto record = records.find(5);
        const std::lock_guard lock(mutex);
        recordAtCheckIn.push_back(record == records.end() ? std::nullopt : std::optional(record->second.state));
    });

    auto halyard = sandbox_.start({"--halyard.supervisor.restart-grace-period=1ms"});
    const bool restarted = sandbox_.waitForLog(
        "Retaining monitor BGP session reset state until the restarted session is observed. monitorId=5", 60s);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(30s), 143);
    const auto log = sandbox_.mainLog();
    ASSERT_TRUE(restarted) << log;

    // One call over four cycles or more: the later restart comes from the stored record, not from
    // a second bootstrap.
    EXPECT_EQ(bootstrapCalls(), 1u);
    EXPECT_THAT(log, HasSubstr("Failed to reset monitor BGP session. monitorId=5 protocolName=customer_router_5_v4"));
    EXPECT_EQ(testing::occurrences(log, "Skipping monitor 5: ipAddress is blank"), 2u);
    EXPECT_EQ(testing::occurrences(log,
                                   "Skipping reset for monitor BGP session without monitor IP address. "
                                   "monitorId=5 protocolName=customer_router_5_v4\n"),
              2u);
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Clearing pending monitor BGP session resets")));
    {
        const std::lock_guard lock(mutex);
        // Fatal because indexes 0 to 3 are read next. There may be more entries, as cycles go on
        // until the signal arrives.
        ASSERT_GE(recordAtCheckIn.size(), 4u);
        EXPECT_EQ(recordAtCheckIn[0], std::nullopt);
        for (std::size_t i = 1; i <= 3; ++i) {
            EXPECT_EQ(recordAtCheckIn[i], State::RESTART_PENDING) << "check-in " << i + 1;
        }
    }
    // One restart failed in the first cycle and one succeeded once the address was back; the two
    // cycles between them ran none.
    EXPECT_EQ(testing::occurrences(sandbox_.commandsLog(), " restart customer_router_5_v4\n"), 2u);
    const auto records = resets_.readResets();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->second.state, State::RESTART_COMPLETED);
    EXPECT_EQ(records.begin()->second.ipAddress, "192.0.2.5");
}

}  // namespace
}  // namespace halyard::app
