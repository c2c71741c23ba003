/*
 * Checks that a state file is replaced as a whole or not at all. The writer puts the text into a
 * temporary file beside the target and moves it over through a move operation that tests can
 * replace. RecordingMove stands in there to record the options and inject refusals or failures,
 * after which the tests look at the content, the permissions and any leftover files. The last
 * tests call the real fileSystemMove directly, within one file system and across two.
 */
#include "state/AtomicStateFileWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/FileTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace halyard::state {
namespace {

using halyard::testing::listNames;
using halyard::testing::permissionBits;
using halyard::testing::TempDir;
using ::testing::ElementsAre;

using Options = std::vector<MoveOption>;
constexpr auto REPLACE = MoveOption::REPLACE_EXISTING;
constexpr auto ATOMIC = MoveOption::ATOMIC_MOVE;

// Records every call and answers each with the next scripted step; past the script it moves.
class RecordingMove {
public:
    // REFUSE_ATOMIC throws the error that makes the writer fall back to a plain move; FAIL throws
    // an ordinary IoError, which does not.
    enum class Step { MOVE, REFUSE_ATOMIC, FAIL };
    explicit RecordingMove(std::vector<Step> script) : script_(std::move(script)) {}

    // The returned function captures `this`, so the RecordingMove must outlive every use of it.
    MoveFileOperation operation() {
        return
            [this](const std::filesystem::path& source, const std::filesystem::path& target, const Options& options) {
                // Recorded before the step is carried out, so that calls which throw are counted
                // too.
                sources.push_back(source);
                calls.push_back(options);
                // The call is already in the list, so its size is the number of this call, counted
                // from one. With the script {REFUSE_ATOMIC}, call 1 takes entry 0 and call 2 is
                // past the end and moves.
                const auto step = calls.size() <= script_.size() ? script_[calls.size() - 1] : Step::MOVE;
                if (step == Step::REFUSE_ATOMIC) {
                    throw AtomicMoveNotSupportedError(std::string("cross-device"));
                }
                if (step == Step::FAIL) {
                    throw common::IoError(std::string("injected move failure"));
                }
                fileSystemMove(source, target, options);
            };
    }

    std::vector<std::filesystem::path> sources;
    std::vector<Options> calls;

private:
    std::vector<Step> script_;
};

// "<prefix><decimal number>.tmp"
bool isTemporaryName(const std::string& name, const std::string& prefix) {
    const std::string suffix = ".tmp";
    // Demanding more than prefix plus suffix leaves room for at least one digit and keeps the
    // length computed below from wrapping around. With the prefix "a.json.", the name
    // "a.json..tmp" is rejected.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    // For "a.json.42.tmp" and the prefix "a.json." this is 13 - 7 - 4 = 2 characters, "42".
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

class AtomicStateFileWriterTest : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(AtomicStateFileWriterTest, WritesTheTextUnchangedThroughADottedTemporaryFile) {
    const auto file = dir_ / "state/monitor-bgp-session-reset-state.json";
    RecordingMove move({});
    // The state directory does not exist yet, so this also shows that the writer creates the
    // parent.
    writeStateFileAtomically(file, "[ ]", move.operation());

    EXPECT_EQ(TempDir::read(file), "[ ]");
    EXPECT_EQ(permissionBits(file), 0600u);
    ASSERT_EQ(move.calls.size(), 1u);
    EXPECT_EQ(move.calls[0], (Options{REPLACE, ATOMIC}));
    // The temporary file has to be in the target's directory, because a rename is atomic only
    // within one file system.
    EXPECT_EQ(move.sources[0].parent_path(), file.parent_path());
    EXPECT_TRUE(isTemporaryName(move.sources[0].filename().string(), "monitor-bgp-session-reset-state.json."))
        << move.sources[0];
    EXPECT_THAT(listNames(file.parent_path()), ElementsAre("monitor-bgp-session-reset-state.json"));

    // Always written, never compared; empty text stays empty.
    writeStateFileAtomically(file, "");
    EXPECT_EQ(TempDir::read(file), "");
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(AtomicStateFileWriterTest, TemporaryNamesAreDrawnAnew) {
    const auto file = dir_ / "a.json";
    RecordingMove move({});
    for (int i = 0; i < 3; ++i) {
        writeStateFileAtomically(file, "x", move.operation());
    }
    EXPECT_NE(move.sources[0], move.sources[1]);
    EXPECT_NE(move.sources[1], move.sources[2]);
}

TEST_F(AtomicStateFileWriterTest, RefusedAtomicMoveFallsBackToThePlainReplacingMove) {
    const auto file = dir_.write("a.json", "old", 0644);
    RecordingMove move({RecordingMove::Step::REFUSE_ATOMIC});
    writeStateFileAtomically(file, "new", move.operation());
    // The second call drops ATOMIC_MOVE but keeps REPLACE_EXISTING, without which the existing
    // target would make the move fail.
    EXPECT_EQ(move.calls, (std::vector<Options>{{REPLACE, ATOMIC}, {REPLACE}}));
    EXPECT_EQ(TempDir::read(file), "new");
    // The target had 0644 before; the replaced file's mode is not carried over.
    EXPECT_EQ(permissionBits(file), 0600u);
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("a.json"));
}

// expectedCalls shows whether the fallback was tried: an ordinary failure ends after one call, a
// refused atomic move leads to a second.
struct FailureCase {
    const char* name;
    std::vector<RecordingMove::Step> script;
    std::size_t expectedCalls;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class AtomicStateFileWriterFailureTest : public AtomicStateFileWriterTest,
                                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AtomicStateFileWriterFailureTest, FailedMoveRemovesTheTemporaryFileAndKeepsTheOldContent) {
    const auto file = dir_.write("runtime-config-applied-state.json", "[ ]\n");
    RecordingMove move(GetParam().script);
    try {
        writeStateFileAtomically(file, "[ {\n} ]\n", move.operation());
        FAIL() << "expected the move failure";
    } catch (const common::IoError& error) {
        // Passed on unchanged.
        EXPECT_STREQ(error.what(), "injected move failure");
        // The handler would also catch types derived from IoError, so the type name is checked as
        // well.
        EXPECT_STREQ(error.typeName(), "IoError");
    }
    EXPECT_EQ(move.calls.size(), GetParam().expectedCalls);
    EXPECT_EQ(TempDir::read(file), "[ ]\n");
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("runtime-config-applied-state.json"));
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, AtomicStateFileWriterFailureTest,
                         ::testing::Values(FailureCase{"AtomicMoveFails", {RecordingMove::Step::FAIL}, 1},
                                           FailureCase{"FallbackMoveFails",
                                                       {RecordingMove::Step::REFUSE_ATOMIC, RecordingMove::Step::FAIL},
                                                       2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicStateFileWriterTest, RefusedFallbackPassesTheRefusalOn) {
    RecordingMove move({RecordingMove::Step::REFUSE_ATOMIC, RecordingMove::Step::REFUSE_ATOMIC});
    // There is no third attempt: the second refusal reaches the caller with its type intact, and
    // the temporary file is still removed.
    EXPECT_THROW(writeStateFileAtomically(dir_ / "a.json", "x", move.operation()), AtomicMoveNotSupportedError);
    EXPECT_TRUE(listNames(dir_.path()).empty());
}

TEST_F(AtomicStateFileWriterTest, FailedWriteRemovesTheTemporaryFile) {
    const auto file = dir_.write("a.json", "old");
    {
        // The 2048 characters exceed the limit of 512, so the write itself fails before there is
        // anything to move. The block confines the limit to this one call.
        halyard::testing::FileSizeLimit limit(512);
        EXPECT_THROW(writeStateFileAtomically(file, std::string(2048, 'x')), common::IoError);
    }
    EXPECT_EQ(TempDir::read(file), "old");
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("a.json"));
}

TEST_F(AtomicStateFileWriterTest, ParentThatIsAFileFailsDirectly) {
    dir_.write("state", "not a directory");
    // The parent path is a regular file, so no directory can be made there, and that file must
    // survive the attempt.
    EXPECT_THROW(writeStateFileAtomically(dir_ / "state/a.json", "x"), common::IoError);
    EXPECT_EQ(TempDir::read(dir_ / "state"), "not a directory");
}

TEST_F(AtomicStateFileWriterTest, TextThatIsNotUtf8IsRefused) {
    // The byte 0xff occurs nowhere in valid UTF-8. The empty directory afterwards shows that the
    // refusal leaves no file behind.
    EXPECT_THROW(writeStateFileAtomically(dir_ / "a.json", "\xff"), common::InvalidArgumentError);
    EXPECT_TRUE(listNames(dir_.path()).empty());
}

TEST_F(AtomicStateFileWriterTest, FileSystemMoveAcrossFileSystems) {
    halyard::testing::OtherFileSystemDir other(dir_.path());
    // An empty path means that no second file system was found; the test is then skipped rather
    // than failed.
    if (other.path().empty()) {
        GTEST_SKIP() << "no second file system (/dev/shm) on this host";
    }
    const auto source = other.path() / "a.json.1.tmp";
    const auto target = dir_.write("a.json", "old", 0644);
    {
        // The block closes the stream, so that the content is written out before the move reads
        // it.
        std::ofstream out(source);
        out << "new";
    }
    ::chmod(source.c_str(), 0600);

    // Atomic: refused, nothing moved.
    EXPECT_THROW(fileSystemMove(source, target, {REPLACE, ATOMIC}), AtomicMoveNotSupportedError);
    // The source must survive both refused moves, since the last move below still needs it.
    EXPECT_TRUE(std::filesystem::exists(source));
    EXPECT_EQ(TempDir::read(target), "old");

    // Not replacing: an existing target stays.
    EXPECT_THROW(fileSystemMove(source, target, {}), common::IoError);
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_TRUE(std::filesystem::exists(source));

    // Plain replacing move: whole content, a fresh 0600 file, the source gone, no litter.
    fileSystemMove(source, target, {REPLACE});
    EXPECT_EQ(TempDir::read(target), "new");
    EXPECT_EQ(permissionBits(target), 0600u);
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("a.json"));
}

TEST_F(AtomicStateFileWriterTest, FileSystemMoveWithinOneFileSystem) {
    const auto source = dir_.write("a.json.7.tmp", "new", 0600);
    const auto target = dir_.write("a.json", "old");
    // Without REPLACE_EXISTING an existing target is an error even on the same file system, and
    // the source stays for the next move.
    EXPECT_THROW(fileSystemMove(source, target, {}), common::IoError);
    fileSystemMove(source, target, {REPLACE, ATOMIC});
    EXPECT_EQ(TempDir::read(target), "new");
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("a.json"));
    // The source went with the move before, so a missing source is reported as an error.
    EXPECT_THROW(fileSystemMove(source, target, {REPLACE, ATOMIC}), common::IoError);
}

}  // namespace
}  // namespace halyard::state
