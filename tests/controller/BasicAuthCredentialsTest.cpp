/*
 * Checks the credential pair from three sides: its Base64 text, its printable form and its use as
 * a hash key. A table drives the encoding check; the other two build their own values, and no
 * state is shared.
 */
#include "controller/BasicAuthCredentials.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <unordered_set>

namespace halyard::controller {

struct EncodingCase {
    std::string username;
    std::string password;
    std::string expected;
};

// googletest finds this by argument-dependent lookup. Showing the expected text keeps the raw
// bytes of some usernames out of the parameter's printout.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << "\"" << c.expected << "\"";
}

class BasicAuthCredentialsEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(BasicAuthCredentialsEncodingTest, StandardBase64WithPadding) {
    EXPECT_EQ((BasicAuthCredentials{GetParam().username, GetParam().password}.toConfigValue()), GetParam().expected);
}

// Padding follows from the byte count of username, colon and password: "12345:token" has 11 bytes,
// two past a multiple of three, so one "=" is added; "1:ab" has 4 and needs two; "123:ab" has 6
// and needs none.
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

TEST(BasicAuthCredentialsTest, TextFormMasksTheToken) {
    BasicAuthCredentials credentials{"12345", "s3cret-token"};
    EXPECT_EQ(credentials.toString(), "BasicAuthCredentials(username=12345, password=******)");
    // Tokens of different lengths give the same text, so the mask does not reveal the length
    // either.
    EXPECT_EQ(credentials.toString(), (BasicAuthCredentials{"12345", "other"}.toString()));
}

TEST(BasicAuthCredentialsTest, EqualityAndHashing) {
    // The repeated pair folds into one entry only if equal values also hash alike; a difference in
    // either member alone keeps entries apart, which leaves three.
    std::unordered_set<BasicAuthCredentials> set{{"a", "b"}, {"a", "b"}, {"a", "c"}, {"b", "b"}};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace halyard::controller
