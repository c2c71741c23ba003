/*
 * Checks how the service tells an unexpected BGP session reset from an intended one, and how it
 * keeps its two JSON state files up to date. The fixture builds the service over file-backed
 * stores in a temporary directory, with a manual clock and captured logs, so a test seeds the
 * files, runs an operation and compares results, file contents and log lines. Detection compares
 * the `since` of a session with the stored snapshot, and a reset record excuses a change when its
 * restart was observed in time. Observation writes the snapshots first and changes reset records
 * only after that succeeds. The last group covers marking and clearing, where a store failure
 * becomes a logged warning.
 */
#include "reset/MonitorSessionResetService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/Errors.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/CheckInAnswers.hpp"
#include "support/FileTestHelpers.hpp"
#include "support/LoggedLines.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace halyard::reset {
namespace {

using controller::BgpSessionPayload;
using controller::BgpSessionState;
using controller::MonitorLifecycleStage;
using controller::MonitorResponse;
using state::MonitorBgpSessionReset;
using state::MonitorBgpSessionSnapshot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = state::MonitorBgpSessionResetWorkflowState;
using namespace std::chrono_literals;

// The expected log lines are filtered by this logger name, so a renamed logger would leave
// `lines()` empty and let the checks for silence pass without proving anything.
constexpr const char* kLogger = "halyard.reset.MonitorSessionResetService";
constexpr const char* kSnapshotFile = "monitor-bgp-session-snapshot.json";
constexpr const char* kResetFile = "monitor-bgp-session-reset-state.json";
// Cannot be parsed, so reading a file with this content gives a warning. Tests that expect no log
// lines use it to prove that a file was not read.
constexpr const char* kInvalidJson = "{ not json";

// Builds a session that is established and unflagged unless told otherwise; whole sessions are
// compared with it, so a changed address text or state fails a test as much as a wrong flag.
BgpSessionPayload session(std::string ipAddress, std::int64_t since, bool hasReset = false,
                          BgpSessionState state = BgpSessionState::ESTABLISHED) {
    return {std::move(ipAddress), state, since, hasReset};
}

using testing::monitor;

// Keeps the order of the sessions, so a position in the result can be matched with the session
// passed in at that position.
std::vector<bool> flagsOf(const std::vector<BgpSessionPayload>& sessions) {
    std::vector<bool> flags;
    for (const auto& s : sessions) {
        flags.push_back(s.hasReset);
    }
    return flags;
}

// The stores and the service are built from the same `properties_` and `clock_` objects that the
// tests change later, so those members must stay declared above them. GoogleTest creates a new
// fixture per test, which gives each test its own directory, clock and log.
class MonitorSessionResetServiceTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so the stores already exist when the directory
    // is set. They therefore have to look up `stateDir` when they are used and not while they are
    // constructed.
    MonitorSessionResetServiceTest() { properties_.files.stateDir = dir_.path().string(); }

    // The epoch milliseconds of `duration` before the clock's current instant.
    std::int64_t ago(std::chrono::nanoseconds duration) const {
        // Subtracts at the clock's precision and cuts to milliseconds last, because the stored
        // timestamps are whole milliseconds.
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch() - duration)
            .count();
    }
    // A pending record carries neither address nor `since`: both become known only once the
    // restart is marked as in progress.
    static MonitorBgpSessionReset pending(std::int64_t id, std::int64_t at) {
        return {id, State::RESTART_PENDING, at, std::nullopt, std::nullopt};
    }
    // For the two states that wait for the restarted session to show up. An absent `since` means
    // that the earlier start of the session was unknown, so a session at the address with whatever
    // `since` counts as the restarted one.
    static MonitorBgpSessionReset awaiting(std::int64_t id, State state, std::string ipAddress,
                                           std::optional<std::int64_t> since, std::int64_t at) {
        return {id, state, at, std::move(ipAddress), since};
    }

    void writeSnapshots(const std::vector<MonitorBgpSessionSnapshot>& snapshots) {
        snapshotState_.writeSnapshots(snapshots);
    }
    void writeResets(const std::vector<MonitorBgpSessionReset>& resets) { resetState_.writeResets(resets); }
    // Bypasses the stores, which makes it possible to place content that they would not write
    // themselves.
    void writeRaw(const std::string& name, const std::string& content) { dir_.write(name, content); }
    // Returns the exact text, for tests that must show a file was not rewritten; `snapshots()` and
    // `resets()` go through the stores and would hide a change of layout.
    std::string raw(const std::string& name) const { return testing::TempDir::read(dir_ / name); }
    std::vector<MonitorBgpSessionSnapshot> snapshots() const { return snapshotState_.readSnapshots().values(); }
    std::vector<MonitorBgpSessionReset> resets() const { return resetState_.readResets().values(); }
    // The tests expect level and message in one string, with ` +error` at the end where an error
    // was logged along with the message.
    std::vector<std::string> lines() const { return testing::loggedLines(logs_, kLogger); }

    testing::TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    testing::ManualClock clock_;
    state::MonitorBgpSessionSnapshotState snapshotState_{properties_};
    state::MonitorBgpSessionResetState resetState_{properties_};
    MonitorSessionResetService service_{snapshotState_, resetState_, properties_, clock_};
    testing::CapturingLogSink logs_;
};

// ---- detection ------------------------------------------------------------------------------

TEST_F(MonitorSessionResetServiceTest, NoSessionsComeBackUnchangedWithoutReadingEitherFile) {
    // Both files are unreadable, so opening either one would show up as a warning below.
    writeRaw(kSnapshotFile, kInvalidJson);
    writeRaw(kResetFile, kInvalidJson);
    EXPECT_THAT(service_.markUnexpectedMonitorSessionResets({}), IsEmpty());
    EXPECT_THAT(lines(), IsEmpty());
}

// `sessionSince` is set against a snapshot taken at 1000, and `hasReset` is the flag expected
// back.
struct SinceCase {
    const char* name;
    std::int64_t sessionSince;
    bool hasReset;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// failure messages where it would otherwise dump the bytes of the struct.
void PrintTo(const SinceCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionSinceTest : public MonitorSessionResetServiceTest, public ::testing::WithParamInterface<SinceCase> {};

// The comparison is strict: against a snapshot of 1000, a session at 1001 is flagged while 1000
// and 999 are not. The second address has no snapshot, and since other snapshots exist it counts
// as new and not as reset.
TEST_P(SessionSinceTest, OnlyALaterSinceThanTheSnapshotIsAReset) {
    writeSnapshots({{12, "192.0.2.10", 1000}});
    // The flag given in is never kept: it is decided anew.
    const auto reported = service_.markUnexpectedMonitorSessionResets(
        {session("192.0.2.10", GetParam().sessionSince, true), session("192.0.2.99", 5000, true)});
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], session("192.0.2.10", GetParam().sessionSince, GetParam().hasReset));
    EXPECT_EQ(reported[1], session("192.0.2.99", 5000, false));
    EXPECT_THAT(lines(), IsEmpty());
}

// The generator turns the case name into part of the test name, so names must be unique within the
// table and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SessionSinceTest,
                         ::testing::Values(SinceCase{"EarlierSince", 999, false}, SinceCase{"SameSince", 1000, false},
                                           SinceCase{"LaterSince", 1001, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One reset record for monitor 12 together with its age; `hasReset` is the flag expected for a
// session that has clearly moved on from its snapshot.
struct ExpectedResetCase {
    const char* name;
    MonitorBgpSessionReset reset;  // stateUpdatedAtMillis is replaced by `updatedAgo`
    std::chrono::nanoseconds updatedAgo;
    bool hasReset;
};

void PrintTo(const ExpectedResetCase& c, std::ostream* os) {
    *os << c.name;
}

class ExpectedResetTest : public MonitorSessionResetServiceTest,
                          public ::testing::WithParamInterface<ExpectedResetCase> {};

// The session started at 1500 and the snapshot says 1000, so without a matching reset record it
// would be flagged. The record excuses it only if it has the same address, is not pending, has a
// `since` that is absent or below 1500, and is younger than the timeout of five minutes.
TEST_P(ExpectedResetTest, AnObservedRestartThatHasNotTimedOutIsNoUnexpectedReset) {
    auto reset = GetParam().reset;
    reset.stateUpdatedAtMillis = ago(GetParam().updatedAgo);
    writeSnapshots({{12, "192.0.2.10", 1000}});
    writeResets({reset});
    const auto reported = service_.markUnexpectedMonitorSessionResets({session("192.0.2.10", 1500)});
    EXPECT_THAT(flagsOf(reported), ElementsAre(GetParam().hasReset));
    // Only an excused reset is logged; an unexpected one is reported through the flag alone.
    if (GetParam().hasReset) {
        EXPECT_THAT(lines(), IsEmpty());
    } else {
        EXPECT_THAT(lines(),
                    ElementsAre("INFO Skipping reset marker for intended monitor BGP session resets. monitorIds=[12]"));
    }
}

// The edges of the rule: at exactly 5min the record has already timed out, so the session is
// flagged. A record with `since` 1500 is not observed yet, because the session still has that same
// value, and so it excuses nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpectedResetTest,
    ::testing::Values(
        ExpectedResetCase{"CompletedTwoMinutesAgo", {12, State::RESTART_COMPLETED, 0, "192.0.2.10", 1000}, 2min, false},
        ExpectedResetCase{
            "CompletedExactlyAtTheTimeout", {12, State::RESTART_COMPLETED, 0, "192.0.2.10", 1000}, 5min, true},
        ExpectedResetCase{"CompletedSixMinutesAgo", {12, State::RESTART_COMPLETED, 0, "192.0.2.10", 1000}, 6min, true},
        ExpectedResetCase{
            "InProgressWithoutSince", {12, State::RESTART_IN_PROGRESS, 0, "192.0.2.10", std::nullopt}, 2min, false},
        ExpectedResetCase{
            "InProgressNotYetObserved", {12, State::RESTART_IN_PROGRESS, 0, "192.0.2.10", 1500}, 2min, true},
        ExpectedResetCase{
            "CompletedAtAnotherAddress", {12, State::RESTART_COMPLETED, 0, "192.0.2.11", 1000}, 2min, true},
        ExpectedResetCase{
            "PendingNeverExpected", {12, State::RESTART_PENDING, 0, std::nullopt, std::nullopt}, 2min, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no snapshot to compare with, the default turns round: a session is taken as reset unless an
// intended restart explains it. This differs from a single unknown address among existing
// snapshots, which is not flagged.
TEST_F(MonitorSessionResetServiceTest, WithoutSnapshotsEverySessionIsFlaggedExceptAtExpectedAddresses) {
    // A missing file and an empty list must behave alike, so the same expectations run for both.
    for (const bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty snapshot file" : "no snapshot file");
        logs_.clear();
        // Does nothing when the file does not exist, which is the case in the first round.
        std::filesystem::remove(dir_ / kSnapshotFile);
        if (emptyFile) {
            writeRaw(kSnapshotFile, "[ ]\n");
        }
        // Monitor 12 has no stored `since`, so the session at its address counts as observed and
        // is excused. Monitor 13 stores 10 and the session still has 10, so that restart has not
        // been seen.
        writeResets({awaiting(12, State::RESTART_IN_PROGRESS, "192.0.2.10", std::nullopt, ago(1min)),
                     awaiting(13, State::RESTART_COMPLETED, "192.0.2.13", 10, ago(1min))});
        const auto reported = service_.markUnexpectedMonitorSessionResets(
            {session("192.0.2.10", 1500), session("192.0.2.11", 10), session("192.0.2.13", 10)});
        // 13 is not observed (its since did not move), so its address is flagged like any other.
        EXPECT_THAT(flagsOf(reported), ElementsAre(false, true, true));
        // An exact match: although one session is excused here, the line about skipped markers
        // seen in the table above is not logged as well.
        EXPECT_THAT(lines(), ElementsAre("INFO No previous monitor BGP session snapshots found; marking observed "
                                         "sessions as reset by default"));
    }
}

// Contents for both files and the one warning they must lead to, without its level and error
// suffix.
struct UnreadableCase {
    const char* name;
    std::optional<std::string> snapshotContent;  // a directory at the path when absent
    std::string resetContent;
    std::string warning;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableFileTest : public MonitorSessionResetServiceTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

// When either file cannot be read, the flags come back cleared, even one that was passed in as
// true. With both files invalid only the snapshot warning appears, because the snapshot is read
// first and a failure there ends the detection.
TEST_P(UnreadableFileTest, SuppressesDetectionWithOneWarning) {
    if (GetParam().snapshotContent) {
        writeRaw(kSnapshotFile, *GetParam().snapshotContent);
    } else {
        // Writing a file below this path turns the snapshot path itself into a directory, which
        // gives a read failure that has nothing to do with the content.
        writeRaw(std::string(kSnapshotFile) + "/inside", "x");
    }
    writeRaw(kResetFile, GetParam().resetContent);
    const auto snapshotBefore = GetParam().snapshotContent;
    const auto reported =
        service_.markUnexpectedMonitorSessionResets({session("192.0.2.10", 5000, true), session("192.0.2.11", 1)});
    EXPECT_THAT(flagsOf(reported), ElementsAre(false, false));
    EXPECT_THAT(lines(), ElementsAre("WARN " + GetParam().warning + " +error"));
    // Nothing is repaired.
    EXPECT_EQ(raw(kResetFile), GetParam().resetContent);
    // When the path is a directory there is no text to compare.
    if (snapshotBefore) {
        EXPECT_EQ(raw(kSnapshotFile), *snapshotBefore);
    }
}

// A snapshot file that can be read, so that the content of the reset file alone decides the
// outcome.
const std::string kSnapshotAt10 = R"([{"monitorId": 12, "ipAddress": "192.0.2.10", "since": 1000}])";

// The last case parses as JSON but is rejected as a reset record, which shows that invalid records
// are treated like broken JSON.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableFileTest,
    ::testing::Values(
        UnreadableCase{"InvalidSnapshotAndResetFiles", std::string(kInvalidJson), kInvalidJson,
                       "Failed to read monitor BGP session snapshot; suppressing reset detection for this cycle"},
        UnreadableCase{"SnapshotPathIsADirectory", std::nullopt, "[ ]",
                       "Failed to read monitor BGP session snapshot; suppressing reset detection for this cycle"},
        UnreadableCase{"InvalidResetFile", kSnapshotAt10, R"([{"monitorId": 0}])",
                       "Failed to read monitor BGP session reset state; suppressing reset detection for this cycle"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both IPv6 forms normalise to one address whose latest session has `since` 200. That is above the
// 150 of the snapshot, so both are flagged, even the one at 100. The returned sessions keep their
// address text as given, spaces and capitals included.
TEST_F(MonitorSessionResetServiceTest, AddressesInAnyFormShareTheFlagOfTheirNormalisedAddress) {
    writeSnapshots({{5, "2001:db8:0:0:0:0:0:1", 150}});
    const auto reported = service_.markUnexpectedMonitorSessionResets(
        {session("2001:db8::1", 100), session(" 2001:DB8:0:0::1 ", 200), session("192.0.2.1", 1)});
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0], session("2001:db8::1", 100, true));
    EXPECT_EQ(reported[1], session(" 2001:DB8:0:0::1 ", 200, true));
    EXPECT_EQ(reported[2], session("192.0.2.1", 1, false));
}

// The highest `since` wins wherever it stands in the input: 200 beats the 100 before it and the
// 150 after it. Keys are normalised and follow first appearance, while the stored session keeps
// its own spelling of the address.
TEST_F(MonitorSessionResetServiceTest, LatestSessionPerNormalisedAddress) {
    const auto latest = service_.latestSessionsByIp({session("2001:db8::1", 100), session("192.0.2.1", 7),
                                                     session("2001:DB8:0:0::1", 200), session("2001:db8::1", 150),
                                                     session("192.0.2.1", 7, false, BgpSessionState::ACTIVE)});
    EXPECT_THAT(latest.keys(), ElementsAre("2001:db8:0:0:0:0:0:1", "192.0.2.1"));
    EXPECT_EQ(latest.at("2001:db8:0:0:0:0:0:1"), session("2001:DB8:0:0::1", 200));
    // Among equal `since` values the first session stands for its address.
    EXPECT_EQ(latest.at("192.0.2.1").state, BgpSessionState::ESTABLISHED);
    EXPECT_TRUE(service_.latestSessionsByIp({}).empty());
}

// A restart counts as observed when a session exists at the recorded address and its `since` is
// above the recorded one. The session here has 1000, so a record with 999 is observed and one with
// 1000 is not. Without a recorded `since`, the session being there is enough; without an address,
// nothing can match.
TEST_F(MonitorSessionResetServiceTest, ObservedWhenTheSessionAtTheAddressMovedOn) {
    const auto latest = service_.latestSessionsByIp({session("192.0.2.10", 1000)});
    struct Case {
        std::optional<std::string> ipAddress;
        std::optional<std::int64_t> since;
        bool observed;
    };
    for (const auto& [ipAddress, since, observed] : std::vector<Case>{{std::nullopt, std::nullopt, false},
                                                                      {"192.0.2.11", std::nullopt, false},
                                                                      {"192.0.2.10", std::nullopt, true},
                                                                      {"192.0.2.10", 999, true},
                                                                      {"192.0.2.10", 1000, false},
                                                                      {"192.0.2.10", 1001, false}}) {
        const MonitorBgpSessionReset reset{12, State::RESTART_COMPLETED, 1, ipAddress, since};
        EXPECT_EQ(MonitorSessionResetService::isObserved(reset, latest), observed) << reset.toString();
    }
}

// A record expires once its age reaches the timeout, so 5min counts and 5min less 1ns does not.
// Pending records do not expire, since they are not waiting for a session to be observed.
TEST_F(MonitorSessionResetServiceTest, ExpiryComparesAtFullPrecisionAndEqualityCounts) {
    const std::int64_t updated = clock_.nowMillis();
    // Sets the clock back to the time of the record before advancing it, so the calls do not add
    // up and each one measures exactly `later`.
    const auto at = [&](std::chrono::nanoseconds later, State state = State::RESTART_IN_PROGRESS) {
        clock_.setMillis(updated);
        clock_.advance(later);
        return service_.isObservationStateExpired({12, state, updated, "192.0.2.10", 1});
    };
    EXPECT_FALSE(at(2min));
    EXPECT_FALSE(at(5min - 1ns));
    EXPECT_TRUE(at(5min));
    EXPECT_TRUE(at(6min, State::RESTART_COMPLETED));
    EXPECT_FALSE(at(24h, State::RESTART_PENDING));

    // The service was built before this change and must still follow it. The extra 500us would be
    // lost if the timeout were cut to whole milliseconds, and 5min would then wrongly count as
    // expired.
    properties_.monitorReset.restartObservationTimeout = 5min + 500us;
    EXPECT_FALSE(at(5min));
    EXPECT_TRUE(at(5min + 500us));

    // Out-of-range times from a file or the settings neither overflow nor expire wrongly.
    clock_.setMillis(updated);
    // This timestamp lies so far ahead that converting it to nanoseconds would overflow a 64-bit
    // count. A record from the future has a negative age and is not expired.
    EXPECT_FALSE(service_.isObservationStateExpired(
        {12, State::RESTART_COMPLETED, std::numeric_limits<std::int64_t>::max(), "192.0.2.10", 1}));
    properties_.monitorReset.restartObservationTimeout = std::chrono::nanoseconds::max();
    EXPECT_FALSE(service_.isObservationStateExpired({12, State::RESTART_COMPLETED, 1, "192.0.2.10", 1}));
    properties_.monitorReset.restartObservationTimeout = std::chrono::nanoseconds::min();
    EXPECT_TRUE(service_.isObservationStateExpired(
        {12, State::RESTART_COMPLETED, std::numeric_limits<std::int64_t>::max(), "192.0.2.10", 1}));
}

// ---- observation of restarted sessions ------------------------------------------------------

TEST_F(MonitorSessionResetServiceTest, SnapshotFileHoldsTheCurrentSessionsOfEnabledMonitors) {
    writeSnapshots({{12, "192.0.2.10", 1000}});
    service_.recordObservedMonitorSessions({monitor(14, " 2001:DB8::1 "), monitor(12, "192.0.2.10")},
                                           {session("192.0.2.10", 1500), session("2001:db8:0:0::1", 40)});
    EXPECT_THAT(snapshots(), ElementsAre(MonitorBgpSessionSnapshot{12, "192.0.2.10", 1500},
                                         MonitorBgpSessionSnapshot{14, "2001:db8:0:0:0:0:0:1", 40}));
    EXPECT_THAT(lines(), IsEmpty());
}

// A monitor whose session is missing for a while keeps its old `since`, so a later session can
// still be compared with it. After a change of address the old value would describe a different
// session, so the record is dropped.
TEST_F(MonitorSessionResetServiceTest, AMonitorWithoutSessionKeepsItsSnapshotOnlyAtTheSameAddress) {
    struct Case {
        std::string monitorAddress;
        std::vector<MonitorBgpSessionSnapshot> expected;
    };
    for (const auto& [monitorAddress, expected] :
         std::vector<Case>{{"198.51.100.7", {{13, "198.51.100.7", 900}}}, {"198.51.100.8", {}}}) {
        // Written anew in each round because the call below rewrites the file.
        writeSnapshots({{13, "198.51.100.7", 900}});
        service_.recordObservedMonitorSessions({monitor(13, monitorAddress)}, {});
        EXPECT_EQ(snapshots(), expected) << monitorAddress;
    }
}

// Being enabled is what keeps a record, not having a session: monitors 20 and 21 still have
// sessions here and lose their records all the same. Whether such a monitor is listed as disabled
// or not listed at all makes no difference.
TEST_F(MonitorSessionResetServiceTest, MonitorsNoLongerEnabledLoseTheirSnapshotAndResetRecords) {
    for (const bool listedDisabled : {true, false}) {
        SCOPED_TRACE(listedDisabled ? "disabled" : "absent");
        writeSnapshots({{12, "192.0.2.10", 1000}, {20, "192.0.2.20", 1000}, {21, "192.0.2.21", 1000}});
        // Covers the three states for monitors that go away, while the pending record of enabled
        // monitor 12 has to survive.
        writeResets({pending(20, ago(1min)), awaiting(21, State::RESTART_IN_PROGRESS, "192.0.2.21", 1000, ago(1min)),
                     awaiting(22, State::RESTART_COMPLETED, "192.0.2.22", 1000, ago(1min)), pending(12, ago(1min))});
        std::vector<MonitorResponse> monitors{monitor(12, "192.0.2.10")};
        if (listedDisabled) {
            for (const std::int64_t id : {20, 21, 22}) {
                monitors.push_back(monitor(id, "192.0.2." + std::to_string(id), false));
            }
        }
        service_.recordObservedMonitorSessions(
            monitors, {session("192.0.2.10", 1000), session("192.0.2.20", 1000), session("192.0.2.21", 1000)});
        EXPECT_THAT(snapshots(), ElementsAre(MonitorBgpSessionSnapshot{12, "192.0.2.10", 1000}));
        EXPECT_THAT(resets(), ElementsAre(pending(12, ago(1min))));
        EXPECT_THAT(lines(), IsEmpty());
    }
}

// One reset record, its age and the session seen, if there is one, with what must become of the
// record.
struct ObservationCase {
    const char* name;
    MonitorBgpSessionReset reset;  // of enabled monitor 12 at 192.0.2.10; stateUpdatedAtMillis replaced
    std::chrono::nanoseconds updatedAgo;
    std::optional<std::int64_t> sessionSince;  // the session at 192.0.2.10, none when absent
    // UNCHANGED leaves the record as it was, REMOVED deletes it, and PENDING queues the restart
    // again.
    enum { UNCHANGED, REMOVED, PENDING } outcome;
};

void PrintTo(const ObservationCase& c, std::ostream* os) {
    *os << c.name;
}

class ObservationTest : public MonitorSessionResetServiceTest, public ::testing::WithParamInterface<ObservationCase> {};

// The record is checked against address and session before its age matters. An observed restart or
// a changed address removes it even after the timeout, and only what remains unexplained goes back
// to pending.
TEST_P(ObservationTest, RecordOfAnEnabledMonitorAfterObservation) {
    auto reset = GetParam().reset;
    reset.stateUpdatedAtMillis = ago(GetParam().updatedAgo);
    writeSnapshots({{12, "192.0.2.10", 1000}});
    writeResets({reset});
    std::vector<BgpSessionPayload> sessions;
    if (GetParam().sessionSince) {
        sessions.push_back(session("192.0.2.10", *GetParam().sessionSince));
    }
    service_.recordObservedMonitorSessions({monitor(12, "192.0.2.10")}, sessions);

    switch (GetParam().outcome) {
        case ObservationCase::UNCHANGED:
            EXPECT_THAT(resets(), ElementsAre(reset));
            EXPECT_THAT(lines(), IsEmpty());
            break;
        case ObservationCase::REMOVED:
            EXPECT_THAT(resets(), IsEmpty());
            EXPECT_THAT(lines(), IsEmpty());
            break;
        case ObservationCase::PENDING:
            // Going back to pending drops the address and `since` and stamps the current time, so
            // nothing of the failed attempt carries over into the next one.
            EXPECT_THAT(resets(), ElementsAre(pending(12, clock_.nowMillis())));
            EXPECT_THAT(
                lines(),
                ElementsAre("WARN Moving stale monitor BGP session resets back to pending restart. monitorIds=[12]"));
            break;
    }
}

// The zero timestamps in these records are placeholders that the test body replaces with the age
// from the case.
const MonitorBgpSessionReset kCompleted{12, State::RESTART_COMPLETED, 0, "192.0.2.10", 1000};
const MonitorBgpSessionReset kInProgress{12, State::RESTART_IN_PROGRESS, 0, "192.0.2.10", 1000};
const MonitorBgpSessionReset kWithoutSince{12, State::RESTART_COMPLETED, 0, "192.0.2.10", std::nullopt};
const MonitorBgpSessionReset kOtherAddress{12, State::RESTART_COMPLETED, 0, "192.0.2.11", 1000};
const MonitorBgpSessionReset kPending{12, State::RESTART_PENDING, 0, std::nullopt, std::nullopt};

// For example, a record with `since` 1000 that is six minutes old is removed if the session has
// 1001, but returns to pending if the session still has 1000 or is missing. At two minutes the
// same unobserved record is left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ObservationTest,
    ::testing::Values(ObservationCase{"UnobservedSixMinutes", kCompleted, 6min, 1000, ObservationCase::PENDING},
                      ObservationCase{"UnobservedExactlyFiveMinutes", kCompleted, 5min, 1000, ObservationCase::PENDING},
                      ObservationCase{"UnobservedTwoMinutes", kCompleted, 2min, 1000, ObservationCase::UNCHANGED},
                      ObservationCase{"NoSessionSixMinutes", kCompleted, 6min, std::nullopt, ObservationCase::PENDING},
                      ObservationCase{"ObservedAfterSixMinutes", kCompleted, 6min, 1001, ObservationCase::REMOVED},
                      ObservationCase{"InProgressUnobserved", kInProgress, 6min, 1000, ObservationCase::PENDING},
                      ObservationCase{"InProgressObserved", kInProgress, 2min, 1001, ObservationCase::REMOVED},
                      ObservationCase{"WithoutSinceAnySession", kWithoutSince, 2min, 5, ObservationCase::REMOVED},
                      ObservationCase{"WithoutSinceNoSession", kWithoutSince, 2min, std::nullopt,
                                      ObservationCase::UNCHANGED},
                      ObservationCase{"AddressChanged", kOtherAddress, 2min, 1000, ObservationCase::REMOVED},
                      ObservationCase{"AddressChangedAndExpired", kOtherAddress, 6min, 1000, ObservationCase::REMOVED},
                      ObservationCase{"PendingDayOld", kPending, 24h, 1000, ObservationCase::UNCHANGED}),
    [](const auto& info) { return std::string(info.param.name); });

// The first list holds the ids to clear: 11 was observed because 1001 is above 1000, 12 moved from
// the recorded .99 to .12, 30 is not listed, and 20 is disabled. The second holds 13, unobserved
// after ten minutes and so due to become pending again.
TEST_F(MonitorSessionResetServiceTest, ClearableIdsAreObservedThenChangedThenNoLongerEnabled) {
    MonitorSessionResetService::ResetsById resets;
    for (const auto& reset : {pending(30, 1), awaiting(12, State::RESTART_COMPLETED, "192.0.2.99", 1000, ago(1min)),
                              awaiting(11, State::RESTART_IN_PROGRESS, "192.0.2.11", 1000, ago(1min)),
                              awaiting(20, State::RESTART_COMPLETED, "192.0.2.20", 1000, ago(1min)),
                              awaiting(13, State::RESTART_COMPLETED, "192.0.2.13", 1000, ago(10min))}) {
        // 30 goes in before 20, and the expected list keeps that order within its group, so ids
        // are not sorted there.
        resets.put(reset.monitorId, reset);
    }
    const auto enabled = service_.enabledMonitorSnapshot({monitor(11, "192.0.2.11"), monitor(12, "192.0.2.12"),
                                                          monitor(13, "192.0.2.13"), monitor(20, "192.0.2.20", false)});
    const auto update =
        service_.resetObservationUpdate(resets, enabled, service_.latestSessionsByIp({session("192.0.2.11", 1001)}));
    EXPECT_EQ(update, (ResetObservationUpdate{{11, 12, 30, 20}, {13}}));
}

// A repeated id appears once among the ids, at its first position, with the address of its last
// entry. The `monitors` list still holds both entries, which is why its size is 3; disabled
// monitor 3 is left out everywhere.
TEST_F(MonitorSessionResetServiceTest, EnabledMonitorSnapshotKeepsTheLaterAddressOfARepeatedId) {
    auto secret = monitor(7, "192.0.2.7");
    secret.password = "s3cret-bgp-password";
    const auto snapshot = service_.enabledMonitorSnapshot(
        {secret, monitor(3, "192.0.2.3", false), monitor(9, "2001:DB8::9"), monitor(7, " 192.0.2.77 ")});
    EXPECT_THAT(snapshot.monitorIds, ElementsAre(7, 9));
    EXPECT_THAT(snapshot.monitorIpsById.keys(), ElementsAre(7, 9));
    EXPECT_EQ(snapshot.monitorIpsById.at(7), "192.0.2.77");
    EXPECT_EQ(snapshot.monitorIpsById.at(9), "2001:db8:0:0:0:0:0:9");
    EXPECT_EQ(snapshot.monitors.size(), 3u);

    // The repeated monitor gives one record per entry, both at the later address and sorted by id
    // among the others; reading the file back keeps one.
    service_.recordObservedMonitorSessions(
        {secret, monitor(9, "2001:DB8::9"), monitor(3, "192.0.2.3"), monitor(7, " 192.0.2.77 ")},
        {session("192.0.2.77", 70), session("192.0.2.3", 30)});
    const std::string record7 = "  \"monitorId\" : 7,\n  \"ipAddress\" : \"192.0.2.77\",\n  \"since\" : 70\n";
    // Compares the whole file, which fixes the layout and also shows that the password of the
    // monitor does not end up in it. Monitor 9 has neither a session nor an earlier snapshot and
    // so gets no record.
    EXPECT_EQ(raw(kSnapshotFile),
              "[ {\n  \"monitorId\" : 3,\n  \"ipAddress\" : \"192.0.2.3\",\n  \"since\" : 30\n}, {\n" + record7 +
                  "}, {\n" + record7 + "} ]\n");
    EXPECT_THAT(snapshots(), ElementsAre(MonitorBgpSessionSnapshot{3, "192.0.2.3", 30},
                                         MonitorBgpSessionSnapshot{7, "192.0.2.77", 70}));
}

// The snapshot must be stored before reset records change. Otherwise a record could be cleared
// while the old `since` stayed on disk, and the next detection would flag the intended restart as
// unexpected.
TEST_F(MonitorSessionResetServiceTest, AnUnwritableSnapshotLeavesEveryResetRecordAsItWas) {
    writeSnapshots({{12, "192.0.2.10", 1000}});
    // Each of these would change in a normal run: 12 is observed at 1500 and would be removed, 13
    // is unobserved after six minutes and would become pending, and 20 is not enabled and would be
    // removed.
    const std::vector<MonitorBgpSessionReset> before{
        awaiting(12, State::RESTART_COMPLETED, "192.0.2.10", 1000, ago(1min)),
        awaiting(13, State::RESTART_COMPLETED, "192.0.2.13", 1000, ago(6min)), pending(20, ago(1min))};
    writeResets(before);
    const auto resetFileBefore = raw(kResetFile);
    {
        // Any write of a file beyond 16 bytes now fails, as on a full disk.
        testing::FileSizeLimit limit(16);
        service_.recordObservedMonitorSessions({monitor(12, "192.0.2.10"), monitor(13, "192.0.2.13")},
                                               {session("192.0.2.10", 1500), session("192.0.2.13", 1000)});
    }
    EXPECT_THAT(lines(), ElementsAre("WARN Failed to persist monitor BGP session snapshot +error"));
    EXPECT_EQ(raw(kResetFile), resetFileBefore);
    EXPECT_THAT(snapshots(), ElementsAre(MonitorBgpSessionSnapshot{12, "192.0.2.10", 1000}));
    // The failed write leaves no temporary file behind in the directory.
    EXPECT_THAT(testing::listNames(dir_.path()), ElementsAre(kResetFile, kSnapshotFile));
}

// Observation reads the reset file first, the other way round from detection, so with both files
// invalid the warning names the reset state. Neither file is written unless both could be read.
TEST_F(MonitorSessionResetServiceTest, AnUnreadableFileSkipsTheWholeObservation) {
    struct Case {
        std::string snapshotContent;
        std::string resetContent;
        std::string warning;
    };
    const std::string validResets = R"([{"monitorId": 12, "state": "RESTART_COMPLETED", "stateUpdatedAtMillis": 5,
                                        "ipAddress": "192.0.2.10"}])";
    // The second and third cases are valid JSON of the wrong shape: a list whose entry is not an
    // object, and an object where a list is expected.
    for (const auto& [snapshotContent, resetContent, warning] : std::vector<Case>{
             {kInvalidJson, kInvalidJson,
              "WARN Failed to read monitor BGP session reset state; skipping snapshot update for this cycle +error"},
             {kSnapshotAt10, "[ 7 ]",
              "WARN Failed to read monitor BGP session reset state; skipping snapshot update for this cycle +error"},
             {"{}", validResets,
              "WARN Failed to read monitor BGP session snapshot; skipping snapshot update for this cycle +error"}}) {
        logs_.clear();
        writeRaw(kSnapshotFile, snapshotContent);
        writeRaw(kResetFile, resetContent);
        service_.recordObservedMonitorSessions({monitor(12, "192.0.2.10")}, {session("192.0.2.10", 1500)});
        EXPECT_THAT(lines(), ElementsAre(warning));
        EXPECT_EQ(raw(kSnapshotFile), snapshotContent);
        EXPECT_EQ(raw(kResetFile), resetContent);
    }
}

// The pending record belongs to an enabled monitor, so there is nothing to clear or move, and the
// reset file must not be written at all. The snapshot is still updated.
TEST_F(MonitorSessionResetServiceTest, NothingToClearLeavesTheResetFileUntouched) {
    // Any rewrite would give the file the store's own layout.
    const std::string compact = R"([{"monitorId":12,"state":"RESTART_PENDING","stateUpdatedAtMillis":5}])";
    writeRaw(kResetFile, compact);
    service_.recordObservedMonitorSessions({monitor(12, "192.0.2.10")}, {session("192.0.2.10", 1500)});
    EXPECT_EQ(raw(kResetFile), compact);
    EXPECT_THAT(snapshots(), ElementsAre(MonitorBgpSessionSnapshot{12, "192.0.2.10", 1500}));
}

// ---- guarded operations on the reset file ---------------------------------------------------

struct InProgressCase {
    const char* name;
    std::vector<MonitorBgpSessionSnapshot> previous;
    std::optional<std::int64_t> since;
};

void PrintTo(const InProgressCase& c, std::ostream* os) {
    *os << c.name;
}

class MarkInProgressTest : public MonitorSessionResetServiceTest,
                           public ::testing::WithParamInterface<InProgressCase> {};

// The stored `since` is what a restarted session must exceed later, so it is taken only from a
// snapshot with the same monitor id and the same address. A value from another address could make
// the restart look unobserved, or observed too early.
TEST_P(MarkInProgressTest, StoresTheNormalisedAddressAndTheSinceOfASnapshotAtThatAddress) {
    writeSnapshots(GetParam().previous);
    writeResets({pending(12, 5)});
    EXPECT_TRUE(service_.markRestartInProgress(12, " 2001:DB8::1 "));
    EXPECT_THAT(resets(), ElementsAre(awaiting(12, State::RESTART_IN_PROGRESS, "2001:db8:0:0:0:0:0:1", GetParam().since,
                                               clock_.nowMillis())));
    EXPECT_THAT(lines(), IsEmpty());
}

// In the second case the address matches but the snapshot belongs to monitor 13, so its 1000 must
// not be used for monitor 12.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkInProgressTest,
    ::testing::Values(InProgressCase{"SnapshotAtTheSameAddress", {{12, "2001:db8:0:0:0:0:0:1", 1000}}, 1000},
                      InProgressCase{"NoSnapshot", {{13, "2001:db8:0:0:0:0:0:1", 1000}}, std::nullopt},
                      InProgressCase{"SnapshotAtAnotherAddress", {{12, "2001:db8:0:0:0:0:0:2", 1000}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through the refusals in the order they are checked: blank address, unreadable snapshot,
// unreadable reset file. A false result means that the record was not moved to in progress.
TEST_F(MonitorSessionResetServiceTest, MarkInProgressRefusals) {
    writeRaw(kSnapshotFile, kInvalidJson);
    writeResets({pending(12, 5)});
    // A blank address is refused before the snapshot file is read.
    EXPECT_FALSE(service_.markRestartInProgress(12, " \t "));
    EXPECT_THAT(lines(), ElementsAre("WARN Failed to mark monitor BGP session reset as in progress; monitor IP address "
                                     "is blank. monitorId=12"));
    logs_.clear();
    // Without the snapshot there is no telling which `since` to wait for, so the restart is
    // blocked and the pending record stays for a later attempt.
    EXPECT_FALSE(service_.markRestartInProgress(12, "192.0.2.10"));
    EXPECT_THAT(lines(), ElementsAre("WARN Failed to read monitor BGP session snapshot; blocking reset for this cycle "
                                     "+error"));
    EXPECT_THAT(resets(), ElementsAre(pending(12, 5)));

    logs_.clear();
    // Replaces the broken snapshot with an empty list, so that the reset file is now the only
    // cause of failure.
    writeSnapshots({});
    writeRaw(kResetFile, kInvalidJson);
    EXPECT_FALSE(service_.markRestartInProgress(12, "192.0.2.10"));
    EXPECT_THAT(lines(),
                ElementsAre("WARN Failed to mark monitor BGP session reset as in progress. monitorId=12 +error"));
    EXPECT_EQ(raw(kResetFile), kInvalidJson);
}

// The file lists 15 before 3, and the result is sorted. An empty list means that nothing is
// pending, while an absent value means the state is unknown, so a caller must keep the two apart.
TEST_F(MonitorSessionResetServiceTest, PendingIdsAscendingOrNothingWhenUnreadable) {
    writeRaw(kResetFile, R"([{"monitorId": 15, "state": "RESTART_PENDING", "stateUpdatedAtMillis": 5},
        {"monitorId": 7, "state": "RESTART_COMPLETED", "stateUpdatedAtMillis": 5, "ipAddress": "192.0.2.7"},
        {"monitorId": 3, "state": "RESTART_PENDING", "stateUpdatedAtMillis": 5}])");
    EXPECT_EQ(service_.pendingRestartMonitorIds(), (std::vector<std::int64_t>{3, 15}));
    writeResets({});
    EXPECT_EQ(service_.pendingRestartMonitorIds(), std::vector<std::int64_t>{});
    EXPECT_THAT(lines(), IsEmpty());

    writeRaw(kResetFile, kInvalidJson);
    EXPECT_EQ(service_.pendingRestartMonitorIds(), std::nullopt);
    EXPECT_THAT(lines(), ElementsAre("WARN Failed to read monitor BGP session reset state; treating pending resets as "
                                     "blocked +error"));
}

// Takes monitor 3 through its whole cycle. No snapshot file exists, which does not stop the
// restart: the record simply has no `since`. Completing keeps the address and renews the
// timestamp, and marking 17 again renews its timestamp too.
TEST_F(MonitorSessionResetServiceTest, GuardedOperationsStampTheCurrentTime) {
    EXPECT_TRUE(service_.markRestartPending(std::vector<std::int64_t>{3, 17}));
    clock_.advance(1s);
    EXPECT_TRUE(service_.markRestartInProgress(3, "192.0.2.3"));
    clock_.advance(1s);
    EXPECT_TRUE(service_.markRestartCompleted(3));
    EXPECT_TRUE(service_.markRestartPending(17));
    EXPECT_THAT(resets(),
                ElementsAre(awaiting(3, State::RESTART_COMPLETED, "192.0.2.3", std::nullopt, clock_.nowMillis()),
                            pending(17, clock_.nowMillis())));
    // Clearing removes the record of the given id and leaves that of 17 as it is.
    service_.clearMonitorResetState({3});
    EXPECT_THAT(resets(), ElementsAre(pending(17, clock_.nowMillis())));
    EXPECT_THAT(lines(), IsEmpty());
}

// An operation as a callable, so that operations with different signatures can share one table.
struct GuardedFailureCase {
    const char* name;
    std::function<bool(MonitorSessionResetService&)> call;  // the result, true for operations without one
    bool result;
    std::string warning;
};

void PrintTo(const GuardedFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class GuardedFailureTest : public MonitorSessionResetServiceTest,
                           public ::testing::WithParamInterface<GuardedFailureCase> {};

// The store has to read the file before it can change it. When that fails, the broken content must
// not be overwritten, and the error reaches the caller as a warning and a result, not as an
// exception.
TEST_P(GuardedFailureTest, AFailingStoreGivesOneWarningAndTheFileStaysAsItWas) {
    writeRaw(kResetFile, kInvalidJson);
    EXPECT_EQ(GetParam().call(service_), GetParam().result);
    EXPECT_THAT(lines(), ElementsAre("WARN " + GetParam().warning + " +error"));
    EXPECT_EQ(raw(kResetFile), kInvalidJson);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardedFailureTest,
    ::testing::Values(
        GuardedFailureCase{"PendingOneId", [](auto& s) { return s.markRestartPending(std::int64_t{7}); }, false,
                           "Failed to mark monitor BGP session reset as pending restart. monitorIds=[7]"},
        GuardedFailureCase{"PendingCollection",
                           [](auto& s) {
                               // The vector selects the overload for several ids, whereas the case
                               // above passes a plain `std::int64_t` for the single one; both log
                               // the ids as a list.
                               return s.markRestartPending(std::vector<std::int64_t>{3, 17});
                           },
                           false, "Failed to mark monitor BGP session reset as pending restart. monitorIds=[3, 17]"},
        GuardedFailureCase{"Completed", [](auto& s) { return s.markRestartCompleted(7); }, false,
                           "Failed to mark monitor BGP session reset as completed. monitorId=7"},
        GuardedFailureCase{"Clear",
                           [](auto& s) {
                               // Clearing returns nothing, so the callable supplies true itself to
                               // fit the common signature.
                               s.clearMonitorResetState({3, 17});
                               return true;
                           },
                           true, "Failed to clear monitor BGP session reset state. monitorIds=[3, 17]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorSessionResetServiceTest, CompletingWithoutARecordFailsWithTheStoresReason) {
    EXPECT_FALSE(service_.markRestartCompleted(7));
    const auto records = logs_.records();
    // Stops the test here if the count is wrong, because the next check reads the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].errorSummary(),
              "Invalid monitor BGP session reset state: cannot mark restart completed without existing reset state");
}

// Clearing overwrites the files without reading them, so it also works on content that cannot be
// parsed. This is the way back from a state in which the other operations give warnings and change
// nothing.
TEST_F(MonitorSessionResetServiceTest, ClearingAllStateEmptiesBothFiles) {
    writeRaw(kSnapshotFile, kInvalidJson);
    writeRaw(kResetFile, kInvalidJson);
    service_.clearMonitorSessionResetState();
    EXPECT_EQ(raw(kSnapshotFile), "[ ]\n");
    EXPECT_EQ(raw(kResetFile), "[ ]\n");
    EXPECT_THAT(lines(), IsEmpty());
}

// The two files are cleared independently: a failure on the snapshot is logged and the reset file
// is still emptied. This is unlike observation, where a failed snapshot write holds back the
// changes to the reset records.
TEST_F(MonitorSessionResetServiceTest, AnUnwritableSnapshotStillLetsTheResetFileBeEmptied) {
    writeRaw(std::string(kSnapshotFile) + "/inside", "x");
    writeResets({pending(3, 5)});
    service_.clearMonitorSessionResetState();
    EXPECT_THAT(lines(), ElementsAre("WARN Failed to clear monitor BGP session snapshot state +error"));
    EXPECT_EQ(raw(kResetFile), "[ ]\n");
}

}  // namespace
}  // namespace halyard::reset
