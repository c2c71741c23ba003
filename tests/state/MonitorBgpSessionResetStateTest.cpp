/*
 * Drives the reset state store through its marking, clearing and whole-list operations and
 * compares the resulting file byte for byte or reads it back. A record moves from pending to in
 * progress, which adds the observed address and since, and then to completed, which keeps them;
 * marking it pending again drops them. The marking and clearing operations build on what the file
 * holds and fail if it is invalid, while writeResets replaces the file without reading it. The
 * later tests let the store hold its records in memory and require the same answers as a fresh
 * store reading the file.
 */
#include "state/MonitorBgpSessionResetState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/FileTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace halyard::state {
namespace {

using halyard::testing::listNames;
using halyard::testing::TempDir;
using ::testing::ElementsAre;
using State = MonitorBgpSessionResetWorkflowState;

constexpr const char* kPrefix = "Invalid monitor BGP session reset state: ";
constexpr const char* kFileName = "monitor-bgp-session-reset-state.json";
// Epoch milliseconds. The expected file texts below contain the same digits, so changing this
// value means changing them too.
constexpr std::int64_t kNow = 1700000000000;

// The store is a member next to the properties it is built from. Tests reach the file both through
// the store and directly, which lets them prepare content the store would never write and see
// exactly what it wrote.
class MonitorBgpSessionResetStateTest : public ::testing::Test {
protected:
    MonitorBgpSessionResetStateTest() { properties_.files.stateDir = (dir_ / "state").string(); }

    std::filesystem::path file() const { return dir_ / "state" / kFileName; }
    void writeFile(const std::string& content) { dir_.write(std::string("state/") + kFileName, content); }
    std::string readFile() const { return TempDir::read(file()); }

    // Requires an IllegalStateError whose message is the prefix plus the detail, exactly. Other
    // exception types are not caught and fail the test on their own.
    template <typename Call>
    void expectInvalid(Call call, const std::string& detail) {
        try {
            call();
            ADD_FAILURE() << "expected: " << detail;
        } catch (const common::IllegalStateError& error) {
            EXPECT_EQ(std::string(error.what()), kPrefix + detail);
        }
    }

    static MonitorBgpSessionReset pending(std::int64_t id, std::int64_t at = kNow) {
        return {id, State::RESTART_PENDING, at, std::nullopt, std::nullopt};
    }
    // Takes the state separately and checks nothing, so it can also build combinations that the
    // reader refuses, such as a pending record with an address.
    static MonitorBgpSessionReset observed(std::int64_t id, State state, std::string ip,
                                           std::optional<std::int64_t> since, std::int64_t at = kNow) {
        return {id, state, at, std::move(ip), since};
    }

    TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    // Declared after properties_ because members are constructed in order and the store is built
    // from it. The constructor body sets stateDir only afterwards, so these tests rely on the
    // store seeing that later value when it works with the file.
    MonitorBgpSessionResetState store_{properties_};
};

// The ids arrive as 3, 1 and are written as 1, 3. The whole text is compared, including the spaces
// around the colons, the final newline and the absence of ipAddress and since.
TEST_F(MonitorBgpSessionResetStateTest, PendingRecordsAreSortedById) {
    store_.markRestartPending({3, 1}, kNow);
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"monitorId\" : 1,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 1700000000000\n"
              "}, {\n"
              "  \"monitorId\" : 3,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 1700000000000\n"
              "} ]\n");
}

// Three separate calls add to the same file, so each has to keep the records already there. Ids
// sort as numbers: 4, 7, 12, where a text sort would put 12 first. A missing since leaves the
// member out instead of writing null.
TEST_F(MonitorBgpSessionResetStateTest, ObservationMembersAreWrittenOnlyWhenPresent) {
    store_.markRestartPending({7}, kNow);
    store_.markRestartInProgress(12, "192.0.2.1", 1699999990, kNow + 5);
    store_.markRestartInProgress(4, "2001:db8:0:0:0:0:0:1", std::nullopt, kNow + 6);
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"monitorId\" : 4,\n"
              "  \"state\" : \"RESTART_IN_PROGRESS\",\n"
              "  \"stateUpdatedAtMillis\" : 1700000000006,\n"
              "  \"ipAddress\" : \"2001:db8:0:0:0:0:0:1\"\n"
              "}, {\n"
              "  \"monitorId\" : 7,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 1700000000000\n"
              "}, {\n"
              "  \"monitorId\" : 12,\n"
              "  \"state\" : \"RESTART_IN_PROGRESS\",\n"
              "  \"stateUpdatedAtMillis\" : 1700000000005,\n"
              "  \"ipAddress\" : \"192.0.2.1\",\n"
              "  \"since\" : 1699999990\n"
              "} ]\n");
    const auto resets = store_.readResets();
    EXPECT_THAT(resets.keys(), ElementsAre(4, 7, 12));
    EXPECT_EQ(resets.at(12), observed(12, State::RESTART_IN_PROGRESS, "192.0.2.1", 1699999990, kNow + 5));
    EXPECT_EQ(resets.at(7), pending(7));
}

// The two records with id 5 stay in the order given, completed before pending, and neither is
// dropped. The id -1, the time 0 and the since of 6000000000000 go out unchanged, so the file is
// compared as text: the reader would refuse it.
TEST_F(MonitorBgpSessionResetStateTest, WriteResetsSortsStablyAndChecksNothing) {
    store_.writeResets({observed(5, State::RESTART_COMPLETED, " x ", 6000000000000, 1), pending(-1, 0),
                        observed(5, State::RESTART_PENDING, "y", std::nullopt)});
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"monitorId\" : -1,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 0\n"
              "}, {\n"
              "  \"monitorId\" : 5,\n"
              "  \"state\" : \"RESTART_COMPLETED\",\n"
              "  \"stateUpdatedAtMillis\" : 1,\n"
              "  \"ipAddress\" : \" x \",\n"
              "  \"since\" : 6000000000000\n"
              "}, {\n"
              "  \"monitorId\" : 5,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 1700000000000,\n"
              "  \"ipAddress\" : \"y\"\n"
              "} ]\n");
    // An empty list is written as an empty array; the file is not removed.
    store_.writeResets({});
    EXPECT_EQ(readFile(), "[ ]\n");
}

// From 5, 0, 2, 5, -3 only 2 and 5 remain: ids below 1 are dropped and the repeated 5 counts once.
// Record 2 was completed and loses its address and since, while 9 is not named and keeps its
// earlier time.
TEST_F(MonitorBgpSessionResetStateTest, MarkRestartPendingNormalisesIdsAndReplacesAnyRecord) {
    store_.writeResets({observed(2, State::RESTART_COMPLETED, "192.0.2.2", 1699999999), pending(9)});
    store_.markRestartPending({5, 0, 2, 5, -3}, kNow + 1);
    const auto resets = store_.readResets();
    EXPECT_THAT(resets.keys(), ElementsAre(2, 5, 9));
    EXPECT_EQ(resets.at(2), pending(2, kNow + 1));
    EXPECT_EQ(resets.at(5), pending(5, kNow + 1));
    EXPECT_EQ(resets.at(9), pending(9));
}

// Calls left without a positive id must return before touching the file. The first half shows that
// they create none. Passing id 0 without an address also shows that the id is looked at first,
// since a missing address would otherwise throw.
TEST_F(MonitorBgpSessionResetStateTest, WithoutPositiveIdsNothingIsReadOrWritten) {
    store_.markRestartPending({0, -5}, kNow);
    store_.clear({0});
    store_.markRestartInProgress(0, std::nullopt, std::nullopt, kNow);
    store_.markRestartCompleted(-2, kNow);
    EXPECT_FALSE(std::filesystem::exists(file()));

    // This content would make any read throw, so the calls passing quietly proves that they do not
    // read, and the unchanged text proves that they do not write.
    writeFile("not json");
    store_.markRestartPending({0, -5}, kNow);
    store_.clear({});
    store_.markRestartInProgress(-1, "192.0.2.1", 1, kNow);
    store_.markRestartCompleted(0, kNow);
    EXPECT_EQ(readFile(), "not json");
}

// A since above 4294967295, the largest unsigned 32-bit value, is taken as milliseconds and
// divided by 1000 without rounding: 1700000000123 becomes 1700000000 and 4294967296 becomes
// 4294967. The limit itself, zero and negative values are kept.
TEST_F(MonitorBgpSessionResetStateTest, MarkRestartInProgressAppliesTheEpochSecondsRule) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {1700000000123, 1700000000}, {4294967295, 4294967295}, {4294967296, 4294967}, {0, 0}, {-7, -7}};
    for (const auto& [given, stored] : cases) {
        store_.markRestartInProgress(8, "192.0.2.8", given, kNow);
        EXPECT_EQ(store_.readResets().at(8).since, stored) << given;
        // Reading converts milliseconds too, so only the file's text shows that the value was
        // already converted when written. The newline in the pattern stops 4294967 from matching
        // the start of 4294967296.
        EXPECT_THAT(readFile(), ::testing::HasSubstr("\"since\" : " + std::to_string(stored) + "\n")) << given;
    }
}

// Missing, empty and blank addresses are all refused, including one made of U+2003, an em space
// outside ASCII. The pending record must survive each refusal unchanged.
TEST_F(MonitorBgpSessionResetStateTest, MarkRestartInProgressNeedsAnAddress) {
    store_.markRestartPending({3}, kNow);
    const auto before = readFile();
    for (const auto& address : {std::optional<std::string>(), std::optional<std::string>(""),
                                std::optional<std::string>("   "), std::optional<std::string>("\xE2\x80\x83")}) {
        expectInvalid([&] { store_.markRestartInProgress(3, address, 1, kNow); },
                      "restart in progress requires ipAddress");
    }
    EXPECT_EQ(readFile(), before);

    // The address is kept as given, untrimmed; any earlier record is replaced.
    store_.markRestartInProgress(3, " 192.0.2.3", std::nullopt, kNow + 1);
    EXPECT_EQ(store_.readResets().at(3), observed(3, State::RESTART_IN_PROGRESS, " 192.0.2.3", std::nullopt, kNow + 1));
}

// Completion takes address and since from the stored record, so it fails with different messages
// when there is no record and when the record is only pending. Neither failure writes anything.
TEST_F(MonitorBgpSessionResetStateTest, MarkRestartCompletedNeedsAnObservedRecord) {
    expectInvalid([&] { store_.markRestartCompleted(4, kNow); },
                  "cannot mark restart completed without existing reset state");
    EXPECT_FALSE(std::filesystem::exists(file()));

    store_.markRestartPending({4}, kNow);
    const auto before = readFile();
    expectInvalid([&] { store_.markRestartCompleted(4, kNow); }, "restart completed requires ipAddress");
    EXPECT_EQ(readFile(), before);

    store_.markRestartInProgress(4, "192.0.2.4", 1699999000, kNow + 1);
    store_.markRestartCompleted(4, kNow + 2);
    EXPECT_EQ(store_.readResets().at(4), observed(4, State::RESTART_COMPLETED, "192.0.2.4", 1699999000, kNow + 2));
    // Completing a completed record is allowed and moves its time forward.
    store_.markRestartCompleted(4, kNow + 3);
    EXPECT_EQ(store_.readResets().at(4).stateUpdatedAtMillis, kNow + 3);
}

// Clearing an id that is not there still rewrites the file, which shows in the records now being
// sorted and laid out in the store's own form. Clearing the last records leaves an empty array,
// not a missing file.
TEST_F(MonitorBgpSessionResetStateTest, ClearRemovesRecordsAndRewritesInTheLayout) {
    writeFile(R"([{"monitorId":2,"state":"RESTART_PENDING","stateUpdatedAtMillis":5},)"
              R"({"monitorId":1,"state":"RESTART_PENDING","stateUpdatedAtMillis":5}])");
    store_.clear({99});
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"monitorId\" : 1,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 5\n"
              "}, {\n"
              "  \"monitorId\" : 2,\n"
              "  \"state\" : \"RESTART_PENDING\",\n"
              "  \"stateUpdatedAtMillis\" : 5\n"
              "} ]\n");
    store_.clear({2, 1});
    EXPECT_EQ(readFile(), "[ ]\n");
}

// The second record with id 3 replaces the first but keeps its place ahead of 9. Unknown members
// are skipped, members may come in any order, the address keeps its spaces, and 1700000000999
// milliseconds reads as 1700000000.
TEST_F(MonitorBgpSessionResetStateTest, ReadingAcceptsNullObservationsLaterDuplicatesAndMilliseconds) {
    writeFile(R"([{"monitorId":3,"state":"RESTART_PENDING","stateUpdatedAtMillis":1,"ipAddress":null,"since":null},)"
              R"({"monitorId":9,"state":"RESTART_IN_PROGRESS","stateUpdatedAtMillis":2,"ipAddress":"a","since":1},)"
              R"({"note":"x","since":1700000000999,"ipAddress":" b ","stateUpdatedAtMillis":3,)"
              R"("state":"RESTART_COMPLETED","monitorId":3}])");
    const auto resets = store_.readResets();
    EXPECT_THAT(resets.keys(), ElementsAre(3, 9));
    EXPECT_EQ(resets.at(3), observed(3, State::RESTART_COMPLETED, " b ", 1700000000, 3));
    EXPECT_EQ(resets.at(9), observed(9, State::RESTART_IN_PROGRESS, "a", 1, 2));

    // In the file above the later duplicate hides the first record, so the one with null
    // observations is read here alone to show that null means absent.
    writeFile(R"([{"monitorId":3,"state":"RESTART_PENDING","stateUpdatedAtMillis":1,"ipAddress":null,"since":null}])");
    EXPECT_EQ(store_.readResets().at(3), pending(3, 1));
}

// One element with the fields of `members` (JSON object members without braces).
std::string element(const std::string& members) {
    return "[{" + members + "}]";
}
// An operation that has to read first must not repair or drop invalid content by itself: the file
// keeps its bytes and nothing is left beside it. Only the whole-list write gets past it.
TEST_F(MonitorBgpSessionResetStateTest, InvalidFileFailsEveryReadingMutationUntilWriteResetsReplacesIt) {
    const std::string invalid = element(R"("monitorId":"1")");
    writeFile(invalid);
    const std::string detail = "expected numeric monitorId at index 1";
    expectInvalid([&] { store_.markRestartPending({1}, kNow); }, detail);
    expectInvalid([&] { store_.markRestartInProgress(1, "a", 1, kNow); }, detail);
    expectInvalid([&] { store_.markRestartCompleted(1, kNow); }, detail);
    expectInvalid([&] { store_.clear({1}); }, detail);
    EXPECT_EQ(readFile(), invalid);
    EXPECT_THAT(listNames(file().parent_path()), ElementsAre(kFileName));

    store_.writeResets({});
    EXPECT_EQ(readFile(), "[ ]\n");
}

}  // namespace
}  // namespace halyard::state

namespace halyard::state {
namespace {

// While the records are held, what the store answers must be what a store without them reads
// from the file at that moment, after every kind of write.
class HeldResetRecordsTest : public MonitorBgpSessionResetStateTest {
protected:
    HeldResetRecordsTest() { store_.holdRecords(); }
    // Runs before the base fixture's members are destroyed, so the store still exists when its
    // records are released.
    ~HeldResetRecordsTest() override { store_.releaseRecords(); }

    static std::string text(const std::vector<MonitorBgpSessionReset>& resets) {
        std::string joined;
        for (const auto& reset : resets) {
            joined += reset.toString() + "; ";
        }
        return joined;
    }
    // Reads once through a new store that holds nothing and once through the store under test. An
    // exception is turned into its message, so a refusal has to match in wording and index just as
    // records have to match in content and order.
    void expectHeldAsFile() {
        const MonitorBgpSessionResetState unheld{properties_};
        std::string fromFile;
        std::string held;
        try {
            fromFile = text(unheld.readResets().values());
        } catch (const std::exception& error) {
            fromFile = error.what();
        }
        try {
            held = text(store_.readResets().values());
        } catch (const std::exception& error) {
            held = error.what();
        }
        EXPECT_EQ(held, fromFile);
    }
};

TEST_F(HeldResetRecordsTest, ReadsAnswerFromMemoryAndEveryWriteKeepsWhatTheFileHolds) {
    writeFile(R"([{"monitorId": 9, "state": "RESTART_PENDING", "stateUpdatedAtMillis": 5},
                 {"monitorId": 4, "state": "RESTART_COMPLETED", "stateUpdatedAtMillis": 5,
                  "ipAddress": "192.0.2.4", "since": 1700000000123}])");
    // This first read fills the memory. The order 9, 4 is that of the file, so reading does not
    // sort.
    EXPECT_THAT(store_.readResets().keys(), ElementsAre(9, 4));
    writeFile("[ ]");  // not ours: only a write of the store itself changes what it holds
    EXPECT_THAT(store_.readResets().keys(), ElementsAre(9, 4));

    store_.markRestartPending({7, 4}, kNow);
    expectHeldAsFile();
    store_.markRestartsInProgress({{7, "192.0.2.7", 1700000000999}, {9, "192.0.2.9", std::nullopt}}, kNow + 1);
    expectHeldAsFile();
    // The first list is to be completed and the second set back to pending. Id 4 lost its address
    // when it was marked pending above, so it comes back as refused, while 7 and 9 are still
    // written under the same time.
    const auto refused = store_.markRestartsFinished({7, 4}, {9}, kNow + 2);
    ASSERT_EQ(refused.size(), 1u);  // 4 is pending again: nothing to complete
    EXPECT_EQ(refused[0].first, 4);
    expectHeldAsFile();
    EXPECT_THAT(store_.readResets().values(),
                ElementsAre(pending(4), observed(7, State::RESTART_COMPLETED, "192.0.2.7", 1700000000, kNow + 2),
                            pending(9, kNow + 2)));
    store_.clear({4});
    expectHeldAsFile();
    // Records handed over unchecked, unsorted, repeated and in milliseconds read back as the file
    // gives them; ones the file would refuse send the next read to the file.
    store_.writeResets({observed(5, State::RESTART_IN_PROGRESS, "a", 4294967296), pending(2), pending(5, 3)});
    expectHeldAsFile();
    // Each record breaks one reading rule: an address on a pending record, id 0, time 0, and a
    // blank address on a completed one. One bad record fails the whole read. Sorting decides the
    // reported index: id 0 moves ahead of id 1 and is element 1, whereas id 3 is element 2.
    for (const auto& refusedByTheReader :
         std::vector<MonitorBgpSessionReset>{observed(3, State::RESTART_PENDING, "192.0.2.3", std::nullopt), pending(0),
                                             pending(3, 0), observed(3, State::RESTART_COMPLETED, " \u00a0", 1)}) {
        store_.writeResets({pending(1), refusedByTheReader});
        expectHeldAsFile();
    }
}

// After a failed write, memory may no longer match the disk, so the held records must be given up.
// The directory in the file's place makes that visible, because an answer from memory would not
// throw.
TEST_F(HeldResetRecordsTest, AFailedWriteSendsTheNextReadToTheFile) {
    store_.markRestartPending({3}, kNow);
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "inside");  // the move over it fails
    EXPECT_ANY_THROW(store_.markRestartPending({5}, kNow));
    EXPECT_ANY_THROW(store_.readResets());  // the directory, not the records held before
    std::filesystem::remove_all(file());
    // With the path gone the store reads as empty. Record 3, held before the failure, must not
    // return.
    EXPECT_TRUE(store_.readResets().empty());
    // A read that fails is not held either.
    writeFile("{ not json");
    // The empty result just read may now be held, so releasing and holding again forces the next
    // read to go to the file, where it meets the invalid text.
    store_.releaseRecords();
    store_.holdRecords();
    EXPECT_ANY_THROW(store_.readResets());
    writeFile("[ ]");
    EXPECT_TRUE(store_.readResets().empty());
}

// Both ways start from the same three records and use the same times, so the files must match to
// the byte. Record 5 is named by neither and has to come through unchanged.
TEST_F(MonitorBgpSessionResetStateTest, BatchedMarksWriteWhatTheSingleMarksWrite) {
    MonitorBgpSessionResetState single{properties_};
    const auto start = std::vector<MonitorBgpSessionReset>{pending(3), pending(8), pending(5)};
    single.writeResets(start);
    single.markRestartInProgress(3, "192.0.2.3", 1000, kNow + 1);
    single.markRestartInProgress(8, "192.0.2.8", std::nullopt, kNow + 1);
    single.markRestartCompleted(3, kNow + 2);
    single.markRestartPending({8}, kNow + 2);
    // Both stores write to the same path, so the result of the single calls has to be saved before
    // the batch run overwrites it.
    const auto expected = readFile();

    store_.writeResets(start);
    // The entry with id 0 is skipped without failing the batch, as in the single call.
    store_.markRestartsInProgress({{3, "192.0.2.3", 1000}, {0, "ignored", 1}, {8, "192.0.2.8", std::nullopt}},
                                  kNow + 1);
    EXPECT_TRUE(store_.markRestartsFinished({3}, {8}, kNow + 2).empty());
    EXPECT_EQ(readFile(), expected);

    // One blank address refuses the whole batch before anything is read.
    writeFile("{ not json");
    // The file is not valid JSON, so getting the address error instead of a parse error shows that
    // all addresses are checked first. The valid entry for 3 does not get written on its own.
    expectInvalid(
        [&] {
            store_.markRestartsInProgress({{3, "192.0.2.3", 1}, {4, " ", 1}}, kNow);
        },
        "restart in progress requires ipAddress");
}

}  // namespace
}  // namespace halyard::state
