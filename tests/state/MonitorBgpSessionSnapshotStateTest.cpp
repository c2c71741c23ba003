/*
 * Checks the JSON file of the session snapshot store byte for byte, what the store accepts when it
 * reads that file, and that records held in memory answer as the file would. The fixture points a
 * store at a temporary directory, and the tests go round the store to read or plant the file's
 * text. The last test puts a second store on the same properties, one that holds nothing, and
 * takes its answers as the yardstick.
 */
#include "state/MonitorBgpSessionSnapshotState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::state {
namespace {

using halyard::testing::TempDir;
using ::testing::ElementsAre;

constexpr const char* kFileName = "monitor-bgp-session-snapshot.json";

class MonitorBgpSessionSnapshotStateTest : public ::testing::Test {
protected:
    // The body runs after store_ has been built from properties_, so the tests rely on the store
    // looking up stateDir later, not copying it at construction. properties_ has to stay declared
    // before store_, whose initializer uses it.
    MonitorBgpSessionSnapshotStateTest() { properties_.files.stateDir = (dir_ / "state").string(); }

    std::filesystem::path file() const { return dir_ / "state" / kFileName; }
    void writeFile(const std::string& content) { dir_.write(std::string("state/") + kFileName, content); }
    std::string readFile() const { return TempDir::read(file()); }

    TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    MonitorBgpSessionSnapshotState store_{properties_};
};

TEST_F(MonitorBgpSessionSnapshotStateTest, WritesSortedRecordsWithAllThreeMembers) {
    // Given as 12, 3 and written as 3, 12: the ids sort as numbers, where a sort as text would put
    // 12 first.
    store_.writeSnapshots({{12, "2001:db8:0:0:0:0:0:c", 1700000012}, {3, "192.0.2.3", 1700000003}});
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"monitorId\" : 3,\n"
              "  \"ipAddress\" : \"192.0.2.3\",\n"
              "  \"since\" : 1700000003\n"
              "}, {\n"
              "  \"monitorId\" : 12,\n"
              "  \"ipAddress\" : \"2001:db8:0:0:0:0:0:c\",\n"
              "  \"since\" : 1700000012\n"
              "} ]\n");

    const auto snapshots = store_.readSnapshots();
    EXPECT_THAT(snapshots.keys(), ElementsAre(3, 12));
    EXPECT_EQ(snapshots.at(12), (MonitorBgpSessionSnapshot{12, "2001:db8:0:0:0:0:0:c", 1700000012}));
}

TEST_F(MonitorBgpSessionSnapshotStateTest, WritesRecordsUncheckedWithTiesInGivenOrder) {
    // The two records with id 5 keep their given order, b before a, so neither address nor time
    // takes part in the sort. 6000000000000 is written as given; the conversion to seconds belongs
    // to reading.
    store_.writeSnapshots({{5, "b", 6000000000000}, {-4, " a\"\\ ", -1}, {5, "a", 0}});
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"monitorId\" : -4,\n"
              "  \"ipAddress\" : \" a\\\"\\\\ \",\n"
              "  \"since\" : -1\n"
              "}, {\n"
              "  \"monitorId\" : 5,\n"
              "  \"ipAddress\" : \"b\",\n"
              "  \"since\" : 6000000000000\n"
              "}, {\n"
              "  \"monitorId\" : 5,\n"
              "  \"ipAddress\" : \"a\",\n"
              "  \"since\" : 0\n"
              "} ]\n");
}

TEST_F(MonitorBgpSessionSnapshotStateTest, ClearWritesTheEmptyArrayWhateverWasThere) {
    store_.clearSnapshots();
    EXPECT_EQ(readFile(), "[ ]\n");
    writeFile("{ broken");
    store_.clearSnapshots();
    EXPECT_EQ(readFile(), "[ ]\n");
    EXPECT_TRUE(store_.readSnapshots().empty());
    store_.writeSnapshots({});
    EXPECT_EQ(readFile(), "[ ]\n");
}

TEST_F(MonitorBgpSessionSnapshotStateTest, ReadingAcceptsAnySignAndAppliesTheEpochSecondsRule) {
    writeFile(R"([{"monitorId":0,"ipAddress":"a","since":4294967295},)"
              R"({"monitorId":-4,"ipAddress":" b ","since":-1,"extra":[1]},)"
              R"({"since":1700000000123,"ipAddress":"c","monitorId":7},)"
              R"({"monitorId":0,"ipAddress":"d","since":4294967296}])");
    const auto snapshots = store_.readSnapshots();
    // The second record for id 0 replaces the value of the first but keeps its place, hence 0, -4,
    // 7 in the order of first appearance.
    EXPECT_THAT(snapshots.keys(), ElementsAre(0, -4, 7));
    EXPECT_EQ(snapshots.at(0), (MonitorBgpSessionSnapshot{0, "d", 4294967}));
    EXPECT_EQ(snapshots.at(-4), (MonitorBgpSessionSnapshot{-4, " b ", -1}));
    EXPECT_EQ(snapshots.at(7).since, 1700000000);

    // Above, the 4294967295 of the first record was overwritten by the later one with the same id,
    // so the limit itself gets a file of its own.
    writeFile(R"([{"monitorId":0,"ipAddress":"a","since":4294967295}])");
    EXPECT_EQ(store_.readSnapshots().at(0).since, 4294967295);
}

}  // namespace
}  // namespace halyard::state

namespace halyard::state {
namespace {

// Held records answer as a store without them reads the file, after each write.
TEST_F(MonitorBgpSessionSnapshotStateTest, HeldRecordsAreWhatTheFileHoldsAfterEveryWrite) {
    const MonitorBgpSessionSnapshotState unheld{properties_};
    const auto asText = [](const MonitorBgpSessionSnapshotState& store) {
        try {
            std::string joined;
            for (const auto& snapshot : store.readSnapshots().values()) {
                joined += snapshot.toString() + "; ";
            }
            return joined;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    store_.holdRecords();
    writeFile(R"([{"monitorId": 4, "ipAddress": "192.0.2.4", "since": 1}])");
    EXPECT_EQ(store_.readSnapshots().size(), 1u);
    writeFile("[ ]");
    EXPECT_EQ(store_.readSnapshots().size(), 1u);  // held: only the store's own writes count
    for (const auto& written : std::vector<std::vector<MonitorBgpSessionSnapshot>>{
             {{12, "192.0.2.12", 1700000000123}, {-3, "x", 0}, {12, "192.0.2.13", 5}},
             {},
             {{5, "192.0.2.5", 1}, {6, "\t", 1}},  // refused by the reader: the next read goes to the file
             {{7, "192.0.2.7", 4294967295}}}) {
        store_.writeSnapshots(written);
        EXPECT_EQ(asText(store_), asText(unheld));
    }
    std::filesystem::remove(file());
    // A directory with an entry now sits at the file's path, so the clear fails. The records of
    // the last write must not be answered after that, since the store without held records can no
    // longer read them either.
    std::filesystem::create_directories(file() / "inside");
    EXPECT_ANY_THROW(store_.clearSnapshots());
    EXPECT_EQ(asText(store_), asText(unheld));
    store_.releaseRecords();
}

}  // namespace
}  // namespace halyard::state
