// What the three state stores share through their one record store, checked on each of them
// through its own interface: a missing file, the store's error for every kind of invalid content,
// I/O failures of the read, whole-file writes and their failures.
#include "state/JsonRecordStore.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "support/FileTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace halyard::state {
namespace {

using halyard::testing::listNames;
using halyard::testing::TempDir;
using ::testing::ElementsAre;
using Properties = config::CollectorConfigurationProperties;

// Epoch milliseconds. The expected line in kReset spells the same number out as text, so the two
// must change together.
constexpr std::int64_t kNow = 1700000000000;

// An absent optional becomes "-", which lets the reset lines show that ipAddress or since was
// missing instead of dropping a column.
std::string orDash(const std::optional<std::string>& text) {
    return text ? *text : "-";
}
std::string orDash(std::optional<std::int64_t> number) {
    return number ? std::to_string(*number) : "-";
}

// One of the stores, driven through its own operations.
struct Store {
    // Doubles as the suffix of the generated test names, so it may hold only characters that
    // GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    std::string fileName;
    // An invalid-content error must read exactly as this prefix followed by the detail of the
    // case, so the colon and the trailing space belong to the text.
    std::string errorPrefix;
    // Every record read, in order, one line each.
    std::function<std::vector<std::string>(const Properties&)> read;
    // A write that leaves the file holding one record that carries `text`, whatever it held.
    std::function<void(const Properties&, const std::string& text)> writeOne;
    // That record as `read` gives it.
    std::function<std::string(const std::string& text)> written;
};

// The callbacks build a new state object for each call. What a read returns therefore comes from
// the file and not from an object that remembers the preceding write.
const Store kApplied{
    "Applied",
    "runtime-config-applied-state.json",
    "Invalid runtime config applied state: ",
    [](const Properties& properties) {
        std::vector<std::string> lines;
        for (const auto& applied : RuntimeConfigAppliedState(properties).readAppliedConfigs().values()) {
            lines.push_back(std::string(toName(applied.target)) + " " + applied.configHash);
        }
        return lines;
    },
    [](const Properties& properties, const std::string& text) {
        // This is the store's ordinary update operation and not a replacement of a whole list, yet
        // the tests demand that it succeeds when the file holds invalid content and that one
        // record remains afterwards.
        RuntimeConfigAppliedState(properties).markApplied(RuntimeConfigTarget::BIRD_RIB_IN, text);
    },
    [](const std::string& text) { return "BIRD_RIB_IN " + text; },
};

const Store kReset{
    "Reset",
    "monitor-bgp-session-reset-state.json",
    "Invalid monitor BGP session reset state: ",
    [](const Properties& properties) {
        // Each record becomes one line, for example "2 RESTART_IN_PROGRESS 1700000000000 a 1" for
        // the text "a". A missing address or since shows as a dash.
        std::vector<std::string> lines;
        for (const auto& reset : MonitorBgpSessionResetState(properties).readResets().values()) {
            lines.push_back(std::to_string(reset.monitorId) + " " + std::string(toName(reset.state)) + " " +
                            std::to_string(reset.stateUpdatedAtMillis) + " " + orDash(reset.ipAddress) + " " +
                            orDash(reset.since));
        }
        return lines;
    },
    [](const Properties& properties, const std::string& text) {
        // writeResets takes the whole list, so nothing of the old file is needed. The text goes
        // into ipAddress, which the reader refuses when blank, so callers must pass visible
        // characters. The since value 1 is small enough to be read back as it was written.
        MonitorBgpSessionResetState(properties)
            .writeResets({{2, MonitorBgpSessionResetWorkflowState::RESTART_IN_PROGRESS, kNow, text, 1}});
    },
    [](const std::string& text) { return "2 RESTART_IN_PROGRESS 1700000000000 " + text + " 1"; },
};

const Store kSnapshot{
    "Snapshot",
    "monitor-bgp-session-snapshot.json",
    "Invalid monitor BGP session snapshot: ",
    [](const Properties& properties) {
        std::vector<std::string> lines;
        for (const auto& snapshot : MonitorBgpSessionSnapshotState(properties).readSnapshots().values()) {
            lines.push_back(std::to_string(snapshot.monitorId) + " " + snapshot.ipAddress + " " +
                            std::to_string(snapshot.since));
        }
        return lines;
    },
    [](const Properties& properties, const std::string& text) {
        // As with the resets, the list handed over is the complete new content. The text is stored
        // as ipAddress and has to be non-blank for the record to be readable again.
        MonitorBgpSessionSnapshotState(properties).writeSnapshots({{2, text, 1}});
    },
    [](const std::string& text) { return "2 " + text + " 1"; },
};

// GoogleTest would otherwise print a pointer parameter as an address, which differs between runs
// and says nothing about the store at hand.
void PrintTo(const Store* store, std::ostream* out) {
    *out << store->name;
}

// Gives each test its own temporary directory and points stateDir at "state" below it. The
// constructor only sets the path and writes no state file, so a test begins with the file missing
// unless it calls writeFile first.
class StateDirectoryTest : public ::testing::Test {
protected:
    StateDirectoryTest() { properties_.files.stateDir = (dir_ / "state").string(); }

    std::filesystem::path file(const Store& store) const { return dir_ / "state" / store.fileName; }
    // Builds the path relative to the temporary directory, while file() builds the full one. Both
    // have to name the same place, or the tests would prepare one file and inspect another.
    void writeFile(const Store& store, const std::string& content) { dir_.write("state/" + store.fileName, content); }
    std::string readFile(const Store& store) const { return TempDir::read(file(store)); }

    TempDir dir_;
    Properties properties_;
};

// The parameter is a pointer to one of the namespace-scope stores, which outlive the tests, so no
// Store with its callbacks has to be copied per test.
class JsonRecordStoreTest : public StateDirectoryTest, public ::testing::WithParamInterface<const Store*> {
protected:
    const Store& store() const { return *GetParam(); }
};

// A missing file counts as no records, and reading must not create it. After the first write the
// directory lists the state file alone, so a helper file used while writing may not stay behind,
// and the mode is 0600, readable and writable by the owner only.
TEST_P(JsonRecordStoreTest, MissingFileReadsEmptyAndAWriteCreatesItAlone) {
    EXPECT_TRUE(store().read(properties_).empty());
    EXPECT_FALSE(std::filesystem::exists(file(store())));

    store().writeOne(properties_, "a");
    EXPECT_THAT(store().read(properties_), ElementsAre(store().written("a")));
    EXPECT_EQ(halyard::testing::permissionBits(file(store())), 0600u);
    EXPECT_THAT(listNames(file(store()).parent_path()), ElementsAre(store().fileName));
}

// Bytes that are not UTF-8 are reported as IoError, whereas readable text with wrong content gives
// IllegalStateError. Callers can tell the two apart by type.
TEST_P(JsonRecordStoreTest, ReadFailuresOtherThanContentAreIoErrorsThatAWriteRepairs) {
    // The byte FF never occurs in UTF-8, and C0 AF is an overlong form of "/", which a decoder has
    // to reject although it looks like a two-byte sequence. The second round overwrites the file
    // that the first one repaired.
    for (const std::string notUtf8 : {"[ \"\xff\" ]", "[\"\xC0\xAF\"]"}) {
        writeFile(store(), notUtf8);
        EXPECT_THROW(store().read(properties_), common::IoError);
        store().writeOne(properties_, "ab");
        EXPECT_THAT(store().read(properties_), ElementsAre(store().written("ab")));
    }
    // The regular file has to go first, because a directory cannot be created under a name that a
    // file still holds. A directory at that path must raise an error and not pass for a missing
    // file, which would read as empty.
    std::filesystem::remove(file(store()));
    std::filesystem::create_directories(file(store()));
    EXPECT_THROW(store().read(properties_), common::IoError);
}

// A write either replaces the file completely or leaves the old bytes as they were. The contents
// are compared as raw text, so even a change of layout would be noticed.
TEST_P(JsonRecordStoreTest, FailedWriteLeavesThePreviousFileWhole) {
    store().writeOne(properties_, "a");
    const auto before = readFile(store());
    {
        // The record carries 4096 characters against a limit of 1024 bytes, so the write must fail
        // for size whatever the surrounding JSON adds. The inner block ends the limit's lifetime
        // before the file is inspected.
        halyard::testing::FileSizeLimit limit(1024);
        EXPECT_THROW(store().writeOne(properties_, std::string(4096, 'f')), common::IoError);
    }
    EXPECT_EQ(readFile(store()), before);
    // The unfinished output of the failed write must be gone as well; a leftover partial file
    // would appear in this listing.
    EXPECT_THAT(listNames(file(store()).parent_path()), ElementsAre(store().fileName));
}

INSTANTIATE_TEST_SUITE_P(Stores, JsonRecordStoreTest, ::testing::Values(&kApplied, &kReset, &kSnapshot),
                         [](const auto& info) { return std::string(info.param->name); });

// One invalid file and the error it must cause. The detail is what follows the store's prefix, and
// the name has to be unique within its instantiation, while "Empty" or "Object" may recur under
// another one.
struct InvalidCase {
    const Store* store;
    const char* name;
    std::string content;
    std::string detail;
};
// Prints the store and case name in place of GoogleTest's default byte dump of the struct.
void PrintTo(const InvalidCase& c, std::ostream* out) {
    *out << c.store->name << c.name;
}

class JsonRecordStoreInvalidTest : public StateDirectoryTest, public ::testing::WithParamInterface<InvalidCase> {};

// Covers three promises at once: the exact message, a failed read that leaves the file's bytes
// alone, and a write that needs no valid predecessor.
TEST_P(JsonRecordStoreInvalidTest, ReadFailsWithTheDetailLeavesTheFileAndAWriteReplacesIt) {
    const auto& store = *GetParam().store;
    writeFile(store, GetParam().content);
    try {
        store.read(properties_);
        // Reached only when the read did not throw. The failure is non-fatal, so the checks below
        // still run. An exception of another type is not caught here and fails the test through
        // GoogleTest.
        ADD_FAILURE() << "expected: " << GetParam().detail;
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()), store.errorPrefix + GetParam().detail);
    }
    EXPECT_EQ(readFile(store), GetParam().content);

    store.writeOne(properties_, "ff");
    EXPECT_THAT(store.read(properties_), ElementsAre(store.written("ff")));
}

// The applied and snapshot texts are complete objects with braces, whereas the two reset texts are
// bare members, so that cases can append ipAddress or since before element() closes the object.
const std::string kAppliedValid = R"({"target":"BIRD_LG","configHash":"a"})";
const std::string kSnapshotValid = R"({"monitorId":1,"ipAddress":"a","since":1})";
const std::string kResetPending = R"("monitorId":1,"state":"RESTART_PENDING","stateUpdatedAtMillis":5)";
const std::string kResetInProgress = R"("monitorId":1,"state":"RESTART_IN_PROGRESS","stateUpdatedAtMillis":5)";

// One element with the fields of `members` (JSON object members without braces).
std::string element(const std::string& members) {
    return "[{" + members + "}]";
}

// A NUL and what follows it, after what the store wrote itself and after the same records in a
// layout that only the library reads; and text nested deeper than any state file may be.
std::vector<InvalidCase> nulAndDepthCases(const Store& store, const std::string& valid) {
    // `valid` is a JSON object of the store's; the element with one more member, nested `depth`.
    const auto withNested = [&](std::size_t depth) {
        // Drops the closing brace of the object, appends the member and closes everything again,
        // so `valid` must end in "}" and hold at least one member for the comma. The outer array
        // and the object add two levels: a depth of 63 gives 65, just over the limit of 64, and a
        // depth of 1 gives 3.
        return "[" + valid.substr(0, valid.size() - 1) + ",\"x\":" + std::string(depth, '[') + "1.5" +
               std::string(depth, ']') + "}]";
    };
    // The NUL is built by count because a string literal converted to std::string would end at it,
    // and the text behind it would be lost. That text is invalid for the stores too, but the NUL
    // must be what gets reported.
    const std::string nulThenText = std::string(1, '\0') + "[ {\"stale\" : 1} ]";
    return {
        {&store, "NulAfterTheWrittenLayout", "[ " + valid + " ]\n" + nulThenText,
         "invalid JSON: the text holds a NUL character"},
        {&store, "NulAfterTheLibrarysLayout", withNested(1) + nulThenText,
         "invalid JSON: the text holds a NUL character"},
        {&store, "NestedSixtyFiveDeep", withNested(63), "nested deeper than 64 levels"},
    };
}

INSTANTIATE_TEST_SUITE_P(NulAndDepthApplied, JsonRecordStoreInvalidTest,
                         ::testing::ValuesIn(nulAndDepthCases(kApplied, kAppliedValid)),
                         [](const auto& info) { return std::string(info.param.name); });
// The reset members come without braces, and the helper expects a whole object whose last
// character it can cut off, so they are added here.
INSTANTIATE_TEST_SUITE_P(NulAndDepthReset, JsonRecordStoreInvalidTest,
                         ::testing::ValuesIn(nulAndDepthCases(kReset, "{" + kResetPending + "}")),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NulAndDepthSnapshot, JsonRecordStoreInvalidTest,
                         ::testing::ValuesIn(nulAndDepthCases(kSnapshot, kSnapshotValid)),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Applied, JsonRecordStoreInvalidTest,
    ::testing::Values(
        InvalidCase{&kApplied, "NotJson", "BIRD_LG=a",
                    "invalid JSON: parse error: syntax error while parsing value - invalid literal"},
        InvalidCase{&kApplied, "EmptyFile", "", "expected JSON array"},
        InvalidCase{&kApplied, "OnlyWhiteSpace", "\n  \n", "expected JSON array"},
        InvalidCase{&kApplied, "Null", "null", "expected JSON array"},
        InvalidCase{&kApplied, "Object", kAppliedValid, "expected JSON array"},
        InvalidCase{&kApplied, "NumberElement", "[1]", "expected object at index 1"},
        InvalidCase{&kApplied, "MissingTarget", "[" + kAppliedValid + R"(,{"configHash":"a"}])",
                    "missing target at index 2"},
        InvalidCase{&kApplied, "NullTarget", R"([{"target":null,"configHash":"a"}])",
                    "expected non-empty string target at index 1"},
        InvalidCase{&kApplied, "NumericTarget", R"([{"target":1,"configHash":"a"}])",
                    "expected non-empty string target at index 1"},
        InvalidCase{&kApplied, "BlankTarget", R"([{"target":" \u2029 ","configHash":"a"}])",
                    "expected non-empty string target at index 1"},
        InvalidCase{&kApplied, "LowerCaseTarget", R"([{"target":"bird_lg","configHash":"a"}])",
                    "unknown target at index 1"},
        InvalidCase{&kApplied, "SpaceBeforeTarget",
                    "[" + kAppliedValid + "," + kAppliedValid + R"(,{"target":" BIRD_LG","configHash":"a"}])",
                    "unknown target at index 3"},
        InvalidCase{&kApplied, "UnknownTargetBeforeMissingHash", R"([{"target":"BIRD"}])", "unknown target at index 1"},
        InvalidCase{&kApplied, "MissingHash", R"([{"target":"BIRD_LG"}])", "missing configHash at index 1"},
        InvalidCase{&kApplied, "BlankHash", R"([{"target":"BIRD_LG","configHash":"\u00a0"}])",
                    "expected non-empty string configHash at index 1"},
        InvalidCase{&kApplied, "ArrayHash", R"([{"target":"BIRD_LG","configHash":["a"]}])",
                    "expected non-empty string configHash at index 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The truncated case keeps 18 characters of the valid object, {"monitorId":1,"ip, and so ends
// inside a key; changing that constant's start moves the cut and may change the expected message.
// Numbers must be written as integers: 2.0 and 17e8 are refused although their values are whole. A
// null since is an error here, unlike in the reset records, where it counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, JsonRecordStoreInvalidTest,
    ::testing::Values(
        InvalidCase{&kSnapshot, "Truncated", "[" + kSnapshotValid.substr(0, 18),
                    "invalid JSON: parse error: syntax error while parsing object key - invalid string: missing "
                    "closing quote"},
        InvalidCase{&kSnapshot, "Empty", " ", "expected JSON array"},
        InvalidCase{&kSnapshot, "Object", kSnapshotValid, "expected JSON array"},
        InvalidCase{&kSnapshot, "Null", "null", "expected JSON array"},
        InvalidCase{&kSnapshot, "ArrayElement", "[" + kSnapshotValid + ",[]]", "expected object at index 2"},
        InvalidCase{&kSnapshot, "MissingId", R"([{"ipAddress":"a","since":1}])", "missing monitorId at index 1"},
        InvalidCase{&kSnapshot, "FractionId", R"([{"monitorId":2.0,"ipAddress":"a","since":1}])",
                    "expected numeric monitorId at index 1"},
        InvalidCase{&kSnapshot, "NullId", R"([{"monitorId":null}])", "expected numeric monitorId at index 1"},
        InvalidCase{&kSnapshot, "MissingAddress", R"([{"monitorId":1,"since":1}])", "missing ipAddress at index 1"},
        InvalidCase{&kSnapshot, "NullAddress", R"([{"monitorId":1,"ipAddress":null,"since":1}])",
                    "expected non-empty string ipAddress at index 1"},
        InvalidCase{&kSnapshot, "BlankAddress", R"([{"monitorId":1,"ipAddress":"\u3000","since":1}])",
                    "expected non-empty string ipAddress at index 1"},
        InvalidCase{&kSnapshot, "MissingSince",
                    "[" + kSnapshotValid + "," + kSnapshotValid + R"(,{"monitorId":1,"ipAddress":"a"}])",
                    "missing since at index 3"},
        InvalidCase{&kSnapshot, "NullSince", R"([{"monitorId":1,"ipAddress":"a","since":null}])",
                    "expected numeric since at index 1"},
        InvalidCase{&kSnapshot, "ExponentSince", R"([{"monitorId":1,"ipAddress":"a","since":17e8}])",
                    "expected numeric since at index 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several cases break two rules at once and so fix the order of the checks: a zero id is reported
// before an unknown state, an unknown state before a zero time, and the ban on observation fields
// for pending records before a zero time as well. 9223372036854775808 is one more than a signed
// 64-bit integer can hold and is refused, not wrapped. A since of 0 counts as present, while a
// null ipAddress counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Reset, JsonRecordStoreInvalidTest,
    ::testing::Values(
        InvalidCase{&kReset, "NotJson", "[{]",
                    "invalid JSON: parse error: syntax error while parsing object key - "
                    "unexpected ']'; expected string literal"},
        InvalidCase{&kReset, "Empty", "", "expected JSON array"},
        InvalidCase{&kReset, "Object", "{" + kResetPending + "}", "expected JSON array"},
        InvalidCase{&kReset, "StringElement", "[\"x\"]", "expected object at index 1"},
        InvalidCase{&kReset, "SecondElementNull", "[{" + kResetPending + "},null]", "expected object at index 2"},
        InvalidCase{&kReset, "MissingId", element(R"("state":"RESTART_PENDING")"), "missing monitorId at index 1"},
        InvalidCase{&kReset, "FractionId", element(R"("monitorId":5.0)"), "expected numeric monitorId at index 1"},
        InvalidCase{&kReset, "ExponentId", element(R"("monitorId":1e3)"), "expected numeric monitorId at index 1"},
        InvalidCase{&kReset, "StringId", element(R"("monitorId":"5")"), "expected numeric monitorId at index 1"},
        InvalidCase{&kReset, "NullId", element(R"("monitorId":null)"), "expected numeric monitorId at index 1"},
        InvalidCase{&kReset, "BooleanId", element(R"("monitorId":true)"), "expected numeric monitorId at index 1"},
        InvalidCase{&kReset, "HugeId", element(R"("monitorId":9223372036854775808)"),
                    "expected numeric monitorId at index 1"},
        InvalidCase{&kReset, "ZeroId", element(R"("monitorId":0,"state":"x")"),
                    "expected positive monitorId at index 1"},
        InvalidCase{&kReset, "NegativeId", element(R"("monitorId":-1)"), "expected positive monitorId at index 1"},
        InvalidCase{&kReset, "MissingState", element(R"("monitorId":1)"), "missing state at index 1"},
        InvalidCase{&kReset, "NullState", element(R"("monitorId":1,"state":null)"),
                    "expected non-empty string state at index 1"},
        InvalidCase{&kReset, "BlankState", element(R"("monitorId":1,"state":"\t")"),
                    "expected non-empty string state at index 1"},
        InvalidCase{&kReset, "LowerCaseState", element(R"("monitorId":1,"state":"restart_pending")"),
                    "unknown state at index 1"},
        InvalidCase{&kReset, "PaddedState", element(R"("monitorId":1,"state":"RESTART_PENDING ")"),
                    "unknown state at index 1"},
        InvalidCase{&kReset, "BlankAddress", element(kResetInProgress + R"(,"ipAddress":" ")"),
                    "expected non-empty string ipAddress at index 1"},
        InvalidCase{&kReset, "NumericAddress", element(kResetInProgress + R"(,"ipAddress":17)"),
                    "expected non-empty string ipAddress at index 1"},
        InvalidCase{&kReset, "StringSince", element(kResetInProgress + R"(,"ipAddress":"a","since":"1")"),
                    "expected numeric since at index 1"},
        InvalidCase{&kReset, "FractionSince", element(kResetInProgress + R"(,"ipAddress":"a","since":1.5)"),
                    "expected numeric since at index 1"},
        InvalidCase{&kReset, "MissingUpdatedAt", element(R"("monitorId":1,"state":"RESTART_PENDING")"),
                    "missing stateUpdatedAtMillis at index 1"},
        InvalidCase{&kReset, "BooleanUpdatedAt",
                    element(R"("monitorId":1,"state":"RESTART_PENDING","stateUpdatedAtMillis":true)"),
                    "expected numeric stateUpdatedAtMillis at index 1"},
        InvalidCase{&kReset, "PendingWithAddress", element(kResetPending + R"(,"ipAddress":"a")"),
                    "restart pending must not include observation fields at index 1"},
        InvalidCase{&kReset, "PendingWithSince", element(kResetPending + R"(,"since":0)"),
                    "restart pending must not include observation fields at index 1"},
        InvalidCase{&kReset, "InProgressWithoutAddress", element(kResetInProgress + R"(,"since":1)"),
                    "RESTART_IN_PROGRESS requires ipAddress at index 1"},
        InvalidCase{&kReset, "CompletedWithNullAddress",
                    element(R"("monitorId":1,"state":"RESTART_COMPLETED","stateUpdatedAtMillis":5,"ipAddress":null)"),
                    "RESTART_COMPLETED requires ipAddress at index 1"},
        InvalidCase{&kReset, "ZeroUpdatedAt",
                    element(R"("monitorId":1,"state":"RESTART_PENDING","stateUpdatedAtMillis":0)"),
                    "expected positive stateUpdatedAtMillis at index 1"},
        InvalidCase{&kReset, "ZeroUpdatedAtWithUnknownState",
                    element(R"("monitorId":1,"state":"DONE","stateUpdatedAtMillis":0)"), "unknown state at index 1"},
        InvalidCase{&kReset, "PendingCheckBeforePositiveTime",
                    element(R"("monitorId":1,"state":"RESTART_PENDING","stateUpdatedAtMillis":0,"since":3)"),
                    "restart pending must not include observation fields at index 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::state
