/*
 * Runs ConfigFileWriter against real files in a temporary directory and checks both the result it
 * reports and what is left on disk. A call compares the wanted text, brought to a final line feed,
 * with the file and answers CREATED, UPDATED or UNCHANGED. Tests plant a starting state, call
 * writeIfDifferent and read the file back, and many also list the directory, so a leftover
 * temporary file fails them. Refused or failed writes must throw and leave an existing target as
 * it was.
 */
#include "state/ConfigFileWriter.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/Errors.hpp"
#include "support/FileTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace halyard::state {
namespace {

using halyard::testing::listNames;
using halyard::testing::permissionBits;
using halyard::testing::statOf;
using halyard::testing::TempDir;
using ::testing::ElementsAre;

class ConfigFileWriterTest : public ::testing::Test {
protected:
    // The listNames checks expect exact contents, so a test may put nothing in here beyond what it
    // then lists.
    TempDir dir_;
    ConfigFileWriter writer_;
};

TEST_F(ConfigFileWriterTest, CreatesWithFinalLineFeedThenLeavesTheFileAlone) {
    const auto file = dir_ / "bird.conf";
    EXPECT_EQ(writer_.writeIfDifferent(file, "router id 10.0.0.1;"), FileWriteResult::CREATED);
    EXPECT_EQ(TempDir::read(file), "router id 10.0.0.1;\n");
    EXPECT_EQ(permissionBits(file), 0600u);

    // Mark the file so that any touch would show.
    ::chmod(file.c_str(), 0644);
    // A time far in the past cannot be mistaken for the current time that a rewrite would stamp.
    // Mode 0644 serves the same end, since a replaced file comes out as 0600.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    const auto before = statOf(file);

    EXPECT_EQ(writer_.writeIfDifferent(file, "router id 10.0.0.1;"), FileWriteResult::UNCHANGED);
    // With or without its final line feed the text stands for the same file content, so neither
    // call may write.
    EXPECT_EQ(writer_.writeIfDifferent(file, "router id 10.0.0.1;\n"), FileWriteResult::UNCHANGED);
    const auto after = statOf(file);
    // A new inode would betray a replacement by rename even where the bytes are equal.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("bird.conf"));
}

struct ContentCase {
    // Also becomes the test's name suffix, so it must be unique and hold only ASCII letters,
    // digits or underscores.
    const char* name;
    // nullopt plants no file, while an empty string plants an empty one: the first gives CREATED,
    // the second UPDATED.
    std::optional<std::string> existing;
    std::string content;
    FileWriteResult result;
    // The whole file after the call, also where nothing was written.
    std::string written;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ContentCase.
void PrintTo(const ContentCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigFileWriterContentTest : public ConfigFileWriterTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ConfigFileWriterContentTest, ComparesTheTextWithOneFinalLineFeed) {
    const auto& c = GetParam();
    const auto file = dir_ / "gobmp-collector";
    if (c.existing) {
        dir_.write("gobmp-collector", *c.existing);
    }
    EXPECT_EQ(writer_.writeIfDifferent(file, c.content), c.result);
    EXPECT_EQ(TempDir::read(file), c.written);
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("gobmp-collector"));
}

// Only "\n" counts as a line end: "a\r" grows to "a\r\n", while "a\n\n" already ends in one and
// stays. An existing "a" is one byte short of the wanted "a\n", hence UPDATED. The two accented
// letters share their first byte, C3, and differ only in the second, A9 against A8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFileWriterContentTest,
    ::testing::Values(ContentCase{"EmptyTextBecomesOneLineFeed", std::nullopt, "", FileWriteResult::CREATED, "\n"},
                      ContentCase{"CarriageReturnIsNoLineEnd", std::nullopt, "a\r", FileWriteResult::CREATED, "a\r\n"},
                      ContentCase{"OnlyOneLineFeedIsAdded", std::nullopt, "a\n\n", FileWriteResult::CREATED, "a\n\n"},
                      ContentCase{"ExistingWithoutFinalLineFeed", "a", "a", FileWriteResult::UPDATED, "a\n"},
                      ContentCase{"CrLfDiffersFromLf", "a\r\nb\r\n", "a\nb\n", FileWriteResult::UPDATED, "a\nb\n"},
                      ContentCase{"OneCharacterDiffers", "KEY=a\xC3\xA9\n", "KEY=a\xC3\xA8", FileWriteResult::UPDATED,
                                  "KEY=a\xC3\xA8\n"},
                      ContentCase{"EqualNonAsciiText", "KEY=\xE2\x82\xAC\n", "KEY=\xE2\x82\xAC",
                                  FileWriteResult::UNCHANGED, "KEY=\xE2\x82\xAC\n"},
                      ContentCase{"EmptyExistingFile", "", "", FileWriteResult::UPDATED, "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFileWriterTest, CreatesMissingParentDirectories) {
    const auto file = dir_ / "etc/bird/nested/bird-lg.conf";
    EXPECT_EQ(writer_.writeIfDifferent(file, "x"), FileWriteResult::CREATED);
    EXPECT_EQ(TempDir::read(file), "x\n");
    EXPECT_THAT(listNames(file.parent_path()), ElementsAre("bird-lg.conf"));
}

// What cannot be compared can never hold the text: it is replaced, never opened when it is not a
// regular file (a FIFO would block the open), and a link is replaced itself, not written through.
TEST_F(ConfigFileWriterTest, TargetThatCannotBeComparedIsReplaced) {
    struct Case {
        const char* name;
        // Must return void, because ASSERT_EQ leaves its function with a plain return.
        std::function<void(const std::filesystem::path&)> plant;
    };
    // The byte FF occurs nowhere in valid UTF-8, and reading /dev/zero would never reach an end.
    const Case cases[] = {
        {"NotUtf8", [](const auto& file) { std::ofstream(file) << "password \"\xff\";\n"; }},
        {"Fifo", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"LinkToDevice", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }},
        {"LargerThanTheCap",
         [](const auto& file) {
             { std::ofstream create(file); }
             // One byte above 64 MiB, 67108865 in all; the file is extended with zeros without the
             // test writing them.
             std::filesystem::resize_file(file, 64 * 1024 * 1024 + 1);
         }},
    };
    for (const auto& c : cases) {
        // A directory per case keeps the listing below down to the one target.
        const auto file = dir_ / c.name / "bird.conf";
        std::filesystem::create_directories(file.parent_path());
        c.plant(file);
        EXPECT_EQ(writer_.writeIfDifferent(file, "password \"x\";"), FileWriteResult::UPDATED) << c.name;
        // symlink_status does not follow links, so a link left in place would fail here even if it
        // led to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << c.name;
        EXPECT_EQ(TempDir::read(file), "password \"x\";\n") << c.name;
        EXPECT_THAT(listNames(file.parent_path()), ElementsAre("bird.conf")) << c.name;
        // The replacement must itself be comparable, or every later call would write again.
        EXPECT_EQ(writer_.writeIfDifferent(file, "password \"x\";"), FileWriteResult::UNCHANGED) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
}

TEST_F(ConfigFileWriterTest, ContentThatIsNotUtf8IsRefusedBeforeAnythingIsMade) {
    const auto file = dir_ / "new/bird.conf";
    // C3 opens a two-byte sequence, but "(" is no continuation byte. The missing parent then shows
    // that the text is checked before directories are created.
    EXPECT_THROW(writer_.writeIfDifferent(file, "\xC3("), common::InvalidArgumentError);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

TEST_F(ConfigFileWriterTest, ReplacedFileGetsMode0600AndTheProcessOwner) {
    const auto file = dir_.write("bird.conf", "old\n", 0664);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes privileges, so a foreign owner is planted only as root;
    // otherwise the file belongs to the process from the start.
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
    }
    EXPECT_EQ(writer_.writeIfDifferent(file, "new"), FileWriteResult::UPDATED);
    const auto status = statOf(file);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(TempDir::read(file), "new\n");
}

TEST_F(ConfigFileWriterTest, SymbolicLinkIsComparedThroughButReplacedByARegularFile) {
    const auto real = dir_.write("real.conf", "same\n");
    const auto link = dir_ / "bird.conf";
    std::filesystem::create_symlink(real, link);

    EXPECT_EQ(writer_.writeIfDifferent(link, "same"), FileWriteResult::UNCHANGED);
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    EXPECT_EQ(writer_.writeIfDifferent(link, "other"), FileWriteResult::UPDATED);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(link), "other\n");
    // Had the write gone through the link, "other" would have landed here.
    EXPECT_EQ(TempDir::read(real), "same\n");
}

TEST_F(ConfigFileWriterTest, DanglingSymbolicLinkCountsAsMissing) {
    const auto link = dir_ / "bird.conf";
    std::filesystem::create_symlink(dir_ / "nowhere", link);
    // The link is a directory entry, yet its target does not exist, so the result is CREATED
    // rather than UPDATED.
    EXPECT_EQ(writer_.writeIfDifferent(link, "x"), FileWriteResult::CREATED);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

TEST_F(ConfigFileWriterTest, DirectoryAsTargetFailsAndStays) {
    // The inner directory makes the target non-empty, so a plain remove could not clear it out of
    // the way.
    std::filesystem::create_directories(dir_ / "bird.conf/inner");
    EXPECT_THROW(writer_.writeIfDifferent(dir_ / "bird.conf", "x"), common::IoError);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "bird.conf/inner"));
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("bird.conf"));
}

TEST_F(ConfigFileWriterTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
    const auto file = dir_.write("gobmp-collector", "GOBMP_BASIC=old\n");
    {
        // With its line feed the text is 4097 bytes, about four times the limit. The block ends
        // the limit before the checks that follow.
        halyard::testing::FileSizeLimit limit(1024);
        EXPECT_THROW(writer_.writeIfDifferent(file, std::string(4096, 'x')), common::IoError);
    }
    EXPECT_EQ(TempDir::read(file), "GOBMP_BASIC=old\n");
    EXPECT_THAT(listNames(dir_.path()), ElementsAre("gobmp-collector"));
}

// A bare name puts the temporary file in the system's temporary directory; from another file
// system the atomic move is refused and the plain move must still leave a whole file and no
// temporary file anywhere.
TEST_F(ConfigFileWriterTest, BareNameGoesThroughTheSystemTemporaryDirectory) {
    TempDir tmp;
    halyard::testing::OtherFileSystemDir otherTmp(dir_.path());
    for (const auto* tmpDir : {&tmp.path(), &otherTmp.path()}) {
        if (tmpDir->empty()) {
            continue;  // no second file system on this host
        }
        halyard::testing::ScopedWorkingDirectory cwd(dir_.path());
        halyard::testing::ScopedEnvironmentVariable tmpdir("TMPDIR", tmpDir->string());
        // The second pass would otherwise find "A=2" from the first and report UPDATED; removing a
        // missing file is no error.
        std::filesystem::remove(dir_ / "gobmp-collector");

        EXPECT_EQ(writer_.writeIfDifferent("gobmp-collector", "A=1"), FileWriteResult::CREATED) << *tmpDir;
        EXPECT_EQ(writer_.writeIfDifferent("gobmp-collector", "A=2"), FileWriteResult::UPDATED) << *tmpDir;
        EXPECT_EQ(TempDir::read(dir_ / "gobmp-collector"), "A=2\n");
        EXPECT_EQ(permissionBits(dir_ / "gobmp-collector"), 0600u);
        EXPECT_THAT(listNames(dir_.path()), ElementsAre("gobmp-collector"));
        EXPECT_TRUE(listNames(*tmpDir).empty()) << *tmpDir;
    }
    halyard::testing::ScopedWorkingDirectory cwd(dir_.path());
    // Unlike a target's missing parent, a missing temporary directory is not created: the write
    // fails and "A=2" from the loop stays.
    halyard::testing::ScopedEnvironmentVariable tmpdir("TMPDIR", (dir_ / "missing").string());
    EXPECT_THROW(writer_.writeIfDifferent("gobmp-collector", "A=3"), common::IoError);
    EXPECT_EQ(TempDir::read(dir_ / "gobmp-collector"), "A=2\n");
}

}  // namespace
}  // namespace halyard::state
