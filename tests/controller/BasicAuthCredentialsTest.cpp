/*
 * Checks that a user name and a password are joined with a colon and encoded as standard Base64,
 * and that equality looks at both fields. The encoding cases are a parameterized suite whose rows
 * carry their own test names.
 */
#include "controller/BasicAuthCredentials.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace halyard::controller {

struct EncodingCase {
    std::string name;
    std::string username;
    std::string password;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// bytes of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class BasicAuthCredentialsEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(BasicAuthCredentialsEncodingTest, StandardBase64WithPadding) {
    EXPECT_EQ((BasicAuthCredentials{GetParam().username, GetParam().password}.toConfigValue()), GetParam().expected);
}

// The length including the colon decides the padding: "12345:token" has 5 + 1 + 5 = 11 bytes, two
// over a multiple of three, hence one pad; "1:ab" has 4, one over, hence two. The long value has
// 62 bytes and gives 84 characters in one piece, past the 76 at which MIME encoders break lines.
INSTANTIATE_TEST_SUITE_P(
    Values, BasicAuthCredentialsEncodingTest,
    ::testing::Values(EncodingCase{"ElevenBytesOnePad", "12345", "token", "MTIzNDU6dG9rZW4="},
                      EncodingCase{"FourBytesTwoPads", "1", "ab", "MTphYg=="},
                      EncodingCase{"FiveBytesOnePad", "12", "ab", "MTI6YWI="},
                      EncodingCase{"SixBytesNoPad", "123", "ab", "MTIzOmFi"},
                      EncodingCase{"BlankKept", " 7", "t", "IDc6dA=="},
                      EncodingCase{"ColonIsJustAByte", "a:b", "c", "YTpiOmM="},
                      EncodingCase{"PlusAndSlashOfTheAlphabet", "\xc3\xa9", "\xfb\xff\xbf", "w6k6+/+/"},
                      EncodingCase{"NoLineBreaksInALongValue", std::string(60, 'x'), "y",
                                   "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
                                   "Onk="}),
    [](const auto& info) { return info.param.name; });

TEST(BasicAuthCredentialsTest, EqualityCoversBothFields) {
    EXPECT_EQ((BasicAuthCredentials{"a", "b"}), (BasicAuthCredentials{"a", "b"}));
    EXPECT_NE((BasicAuthCredentials{"a", "b"}), (BasicAuthCredentials{"a", "c"}));
    EXPECT_NE((BasicAuthCredentials{"a", "b"}), (BasicAuthCredentials{"b", "b"}));
}

}  // namespace halyard::controller
