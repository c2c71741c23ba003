/*
 * Checks the store that keeps configuration hashes by target in a JSON file. markApplied replaces
 * or adds one record and rewrites the file in sorted order, initializeIfMissing writes a whole
 * list if there is no file yet, and readAppliedConfigs turns the file into a map by target. The
 * fixture gives the tests a store below a temporary directory, and they compare the exact file
 * text, the map and the error messages.
 */
#include "state/RuntimeConfigAppliedState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::state {
namespace {

using halyard::testing::TempDir;
using ::testing::ElementsAre;
using Target = RuntimeConfigTarget;

constexpr const char* kPrefix = "Invalid runtime config applied state: ";

class RuntimeConfigAppliedStateTest : public ::testing::Test {
protected:
    RuntimeConfigAppliedStateTest() { properties_.files.stateDir = (dir_ / "var/lib/halyard").string(); }

    std::filesystem::path file() const { return dir_ / "var/lib/halyard/runtime-config-applied-state.json"; }
    void writeFile(const std::string& content) {
        dir_.write("var/lib/halyard/runtime-config-applied-state.json", content);
    }
    std::string readFile() const { return TempDir::read(file()); }

    // Runs the call and compares the whole message, prefix included. A call that returns is
    // recorded as a failure, and an exception of another type leaves the helper and fails the
    // test.
    template <typename Call>
    void expectInvalid(Call call, const std::string& detail) {
        try {
            call();
            ADD_FAILURE() << "expected: " << detail;
        } catch (const common::IllegalStateError& error) {
            EXPECT_EQ(std::string(error.what()), kPrefix + detail);
        }
    }

    TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    RuntimeConfigAppliedState store_{properties_};
};

TEST_F(RuntimeConfigAppliedStateTest, MissingFileIsNotThereUntilMarkAppliedCreatesIt) {
    EXPECT_FALSE(store_.stateFileExists());

    store_.markApplied(Target::BMP_COLLECTOR, "5e88");
    EXPECT_TRUE(store_.stateFileExists());
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"target\" : \"BMP_COLLECTOR\",\n"
              "  \"configHash\" : \"5e88\"\n"
              "} ]\n");
}

TEST_F(RuntimeConfigAppliedStateTest, MarkAppliedKeepsOtherTargetsSortedByName) {
    store_.markApplied(Target::BIRD_RIB_IN, "aaa");
    store_.markApplied(Target::BIRD_LG, "bbb");
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"target\" : \"BIRD_LG\",\n"
              "  \"configHash\" : \"bbb\"\n"
              "}, {\n"
              "  \"target\" : \"BIRD_RIB_IN\",\n"
              "  \"configHash\" : \"aaa\"\n"
              "} ]\n");

    // A second mark for the same target replaces its hash, aaa by ccc, and leaves the record of
    // BIRD_LG as it was.
    store_.markApplied(Target::BIRD_RIB_IN, "ccc");
    store_.markApplied(Target::BMP_COLLECTOR, "ddd");
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"target\" : \"BIRD_LG\",\n"
              "  \"configHash\" : \"bbb\"\n"
              "}, {\n"
              "  \"target\" : \"BIRD_RIB_IN\",\n"
              "  \"configHash\" : \"ccc\"\n"
              "}, {\n"
              "  \"target\" : \"BMP_COLLECTOR\",\n"
              "  \"configHash\" : \"ddd\"\n"
              "} ]\n");

    const auto applied = store_.readAppliedConfigs();
    EXPECT_THAT(applied.keys(), ElementsAre(Target::BIRD_LG, Target::BIRD_RIB_IN, Target::BMP_COLLECTOR));
    EXPECT_EQ(applied.at(Target::BIRD_RIB_IN), (RuntimeConfigApplied{Target::BIRD_RIB_IN, "ccc"}));
}

TEST_F(RuntimeConfigAppliedStateTest, InitializeIfMissingWritesOnlyWhenThereIsNoFile) {
    store_.initializeIfMissing({});
    EXPECT_EQ(readFile(), "[ ]\n");
    // An empty array is still an existing file, so this list is dropped.
    store_.initializeIfMissing({{Target::BIRD_LG, "a"}});
    EXPECT_EQ(readFile(), "[ ]\n");

    std::filesystem::remove(file());
    // Sorted; repeated targets are not merged.
    store_.initializeIfMissing({{Target::BMP_COLLECTOR, "c"}, {Target::BIRD_LG, "a"}, {Target::BMP_COLLECTOR, "d"}});
    EXPECT_EQ(readFile(),
              "[ {\n"
              "  \"target\" : \"BIRD_LG\",\n"
              "  \"configHash\" : \"a\"\n"
              "}, {\n"
              "  \"target\" : \"BMP_COLLECTOR\",\n"
              "  \"configHash\" : \"c\"\n"
              "}, {\n"
              "  \"target\" : \"BMP_COLLECTOR\",\n"
              "  \"configHash\" : \"d\"\n"
              "} ]\n");
}

TEST_F(RuntimeConfigAppliedStateTest, InitializeIfMissingLeavesAnExistingInvalidFileUnchecked) {
    writeFile("garbage");
    // The blank hash would be refused if it were looked at; with a file in place neither the list
    // nor the file's text is checked.
    store_.initializeIfMissing({{Target::BIRD_LG, " "}});
    EXPECT_EQ(readFile(), "garbage");
}

TEST_F(RuntimeConfigAppliedStateTest, BlankHashesAreRefusedBeforeAnythingIsWritten) {
    expectInvalid(
        [&] {
            // The first record is fine and the second is not: the whole list is checked before the
            // write, so no file holding just BIRD_LG may appear.
            store_.initializeIfMissing({{Target::BIRD_LG, "a"}, {Target::BIRD_RIB_IN, "\t"}});
        },
        "configHash must not be blank");
    EXPECT_FALSE(std::filesystem::exists(file()));

    store_.markApplied(Target::BIRD_LG, "a");
    const auto before = readFile();
    // The last one is a no-break space in UTF-8, which counts as blank like the ASCII spaces.
    for (const std::string blank : {"", "   ", "\xC2\xA0"}) {
        expectInvalid([&] { store_.markApplied(Target::BIRD_LG, blank); }, "configHash must not be blank");
    }
    EXPECT_EQ(readFile(), before);
}

TEST_F(RuntimeConfigAppliedStateTest, ReadsAnyLayoutLaterRecordsWinAndTextsStayUntrimmed) {
    writeFile(R"([{"target":"BIRD_RIB_IN","configHash":"a","extra":{"x":1}},)"
              R"({"configHash":" b ","target":"BIRD_LG"},)"
              R"({"target":"BIRD_RIB_IN","configHash":"c"}])");
    const auto applied = store_.readAppliedConfigs();
    // BIRD_RIB_IN keeps the place of its first record and takes the hash of its last; reading does
    // not sort the map by name.
    EXPECT_THAT(applied.keys(), ElementsAre(Target::BIRD_RIB_IN, Target::BIRD_LG));
    EXPECT_EQ(applied.at(Target::BIRD_RIB_IN).configHash, "c");
    EXPECT_EQ(applied.at(Target::BIRD_LG).configHash, " b ");
}

TEST_F(RuntimeConfigAppliedStateTest, PathFollowsTheSettingAtEachCall) {
    store_.markApplied(Target::BIRD_LG, "a");
    // The store sees the change because it works out the path anew in each call. The old file
    // stays where it was, and the missing one in the new place reads as no records, not as an
    // error.
    properties_.files.stateDir = (dir_ / "elsewhere").string();
    EXPECT_FALSE(store_.stateFileExists());
    EXPECT_TRUE(store_.readAppliedConfigs().empty());
}

}  // namespace
}  // namespace halyard::state
