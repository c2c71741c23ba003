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
    EXPECT_EQ(splitLines("a\n"), Lines{"a"});
    EXPECT_EQ(splitLines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines("a\r\nb\rc\n"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(splitLines("\r\n\r"), (Lines{"", ""}));
    EXPECT_EQ(splitLines("a\n\rb"), (Lines{"a", "", "b"}));
}

TEST(Utf8FileTest, ReadsValidTextAndRefusesTheRest) {
    testing::TempDir dir;
    EXPECT_EQ(readUtf8Lines(dir.write("ok", "K=v\xC3\xA9\r\nL=w\n")), (std::vector<std::string>{"K=v\xC3\xA9", "L=w"}));
    EXPECT_THROW(readUtf8File(dir.write("latin1", "K=v\xE9\n")), IoError);
    EXPECT_THROW(readUtf8File(dir / "missing"), IoError);
    std::filesystem::create_directory(dir / "directory");
    EXPECT_THROW(readUtf8File(dir / "directory"), IoError);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(readUtf8File(dir / "fifo"), IoError);
}

}  // namespace halyard::common
