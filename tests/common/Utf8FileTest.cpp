/*
 * Pins how text files are split into lines and read under a size cap. The readers refuse invalid
 * UTF-8, anything that is not a regular file, and content above the cap, whether the size shows it
 * beforehand or it turns up during reading. A missing file is an error for readUtf8File but an
 * empty result for readFileIfExists.
 */
#include "common/Utf8File.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::common {

TEST(Utf8FileTest, LinesEndAtEveryKindOfLineBreak) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(splitLines(""), Lines{});
    EXPECT_EQ(splitLines("a"), Lines{"a"});
    // A final line break ends the last line and doesn't open another, so it takes a second break
    // to give an empty line.
    EXPECT_EQ(splitLines("a\n"), Lines{"a"});
    EXPECT_EQ(splitLines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines("a\r\nb\rc\n"), (Lines{"a", "b", "c"}));
    // CRLF counts as one break and the lone CR as another, hence two empty lines. In the reverse
    // order LF and CR are two breaks.
    EXPECT_EQ(splitLines("\r\n\r"), (Lines{"", ""}));
    EXPECT_EQ(splitLines("a\n\rb"), (Lines{"a", "", "b"}));
}

TEST(Utf8FileTest, ReadsValidTextAndRefusesTheRest) {
    testing::TempDir dir;
    EXPECT_EQ(readUtf8Lines(dir.write("ok", "K=v\xC3\xA9\r\nL=w\n"), kMebibyte),
              (std::vector<std::string>{"K=v\xC3\xA9", "L=w"}));
    // E9 announces a three-byte sequence, but a line break follows.
    EXPECT_THROW(readUtf8File(dir.write("latin1", "K=v\xE9\n"), kMebibyte), IoError);
    EXPECT_THROW(readUtf8File(dir / "missing", kMebibyte), IoError);
    std::filesystem::create_directory(dir / "directory");
    EXPECT_THROW(readUtf8File(dir / "directory", kMebibyte), IoError);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer. None comes here, so a reader that
    // didn't refuse it would hang.
    EXPECT_THROW(readUtf8File(dir / "fifo", kMebibyte), IoError);
}

TEST(Utf8FileTest, AFileLargerThanTheCapIsRefusedWithItsSize) {
    testing::TempDir dir;
    // The cap itself is still allowed.
    EXPECT_EQ(readUtf8File(dir.write("at-cap", std::string(16, 'a')), 16), std::string(16, 'a'));
    try {
        readUtf8File(dir.write("over-cap", std::string(17, 'a')), 16);
        FAIL();
    } catch (const IoError& error) {
        EXPECT_EQ(std::string(error.what()),
                  (dir / "over-cap").string() + ": file of 17 bytes is larger than the limit of 16 bytes");
    }
    // A file whose content runs past what its size said (as one that grows while it is read):
    // reading stops one byte beyond the cap.
    try {
        // Files under /proc report a size of 0, so this one passes a check of the size and only
        // the count of bytes read can stop it.
        readFileIfExists("/proc/self/status", 16, "Failed to read ");
        FAIL();
    } catch (const IoError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to read /proc/self/status: file grew while being read and is larger than the limit of 16 "
                  "bytes");
    }
    EXPECT_EQ(readFileIfExists(dir / "missing", 16, ""), std::nullopt);
}

}  // namespace halyard::common
