#include "common/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halyard::common {

TEST(TextTest, TrimRemovesTheWholeWhiteSpaceSet) {
    EXPECT_EQ(trim(" \t\n\v\f\r\x1c\x1f a b \xC2\xA0\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80"), "a b");
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "x"),
              "\xE2\x80\x8B"
              "x");  // zero-width space is not white space
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \xE2\x80\xA9 "));
    EXPECT_FALSE(isBlank(" . "));
    EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(TextTest, LossyDecodingReplacesMalformedSequences) {
    EXPECT_EQ(decodeUtf8Lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(decodeUtf8Lossy("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(decodeUtf8Lossy("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(decodeUtf8Lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, StrictValidation) {
    EXPECT_TRUE(isValidUtf8("plain \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xE0\x80\xAF"));      // overlong
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xC3"));              // truncated
}

// ASCII is checked in blocks of eight bytes: a sequence at any position within or across a block
// must still be decoded.
TEST(TextTest, StrictValidationAtEveryPositionOfLongText) {
    for (std::size_t at = 0; at <= 17; ++at) {
        const std::string ascii(20, 'a');
        EXPECT_TRUE(isValidUtf8(ascii.substr(0, at) + "\xC3\xA9" + ascii)) << at;
        EXPECT_TRUE(isValidUtf8(ascii.substr(0, at) + "\xF0\x9F\x98\x80")) << at;
        EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xC3" + ascii)) << at;
        EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xED\xA0\x80" + ascii)) << at;
        EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xE2\x82")) << at;
    }
}

}  // namespace halyard::common
