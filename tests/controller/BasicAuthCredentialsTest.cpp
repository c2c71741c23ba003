#include "controller/BasicAuthCredentials.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace halyard::controller {

struct EncodingCase {
    std::string username;
    std::string password;
    std::string expected;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << "\"" << c.expected << "\"";
}

class BasicAuthCredentialsEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(BasicAuthCredentialsEncodingTest, StandardBase64WithPadding) {
    EXPECT_EQ((BasicAuthCredentials{GetParam().username, GetParam().password}.toConfigValue()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BasicAuthCredentialsEncodingTest,
    ::testing::Values(EncodingCase{"12345", "token", "MTIzNDU6dG9rZW4="},    // one "=" of padding
                      EncodingCase{"1", "ab", "MTphYg=="},                   // two
                      EncodingCase{"12", "ab", "MTI6YWI="},                  //
                      EncodingCase{"123", "ab", "MTIzOmFi"},                 // none
                      EncodingCase{" 7", "t", "IDc6dA=="},                   // a blank is kept
                      EncodingCase{"a:b", "c", "YTpiOmM="},                  // a colon is just a byte
                      EncodingCase{"\xc3\xa9", "\xfb\xff\xbf", "w6k6+/+/"},  // "+" and "/" of the alphabet
                      EncodingCase{std::string(60, 'x'), "y",
                                   "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
                                   "Onk="}));  // no line breaks in a long value

TEST(BasicAuthCredentialsTest, EqualityCoversBothFields) {
    EXPECT_EQ((BasicAuthCredentials{"a", "b"}), (BasicAuthCredentials{"a", "b"}));
    EXPECT_NE((BasicAuthCredentials{"a", "b"}), (BasicAuthCredentials{"a", "c"}));
    EXPECT_NE((BasicAuthCredentials{"a", "b"}), (BasicAuthCredentials{"b", "b"}));
}

}  // namespace halyard::controller
