/*
 * Checks the SHA-256 and Base64 helpers against known results, including input with NUL and
 * non-ASCII bytes.
 */
#include "common/Hashing.hpp"

#include <gtest/gtest.h>

namespace halyard::common {

TEST(HashingTest, Sha256IsLowerCaseHexOfTheBytes) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length carries the text past its NUL byte; cut there, it would hash like "a".
    EXPECT_EQ(sha256Hex(std::string("a\0b", 3)), sha256Hex(std::string_view("a\0b", 3)));
    EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
}

TEST(HashingTest, Base64IsStandardWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"42:s3cr3t", "NDI6czNjcjN0"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded) << plain;
    }
    // No line breaks, however long the text.
    EXPECT_EQ(base64Encode(std::string(300, 'a')).find('\n'), std::string::npos);
}

}  // namespace halyard::common
