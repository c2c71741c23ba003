/*
 * Checks how the service under test turns a JSON identity file into Basic Auth credentials, and
 * which error it raises when it cannot. A shared fixture points the configuration at a file in a
 * temporary directory, and each test writes that file, or puts something else in its place, before
 * asking for credentials. A table of contents covers the parsing rules, while the single tests
 * cover unreadable files, path display and caching. Since a successful load is cached, a test that
 * changes the file or the path must invalidate before it can see the change.
 */
#include "controller/IdentityService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <filesystem>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::controller {

namespace {

// Does not derive from a gtest class, so that both the parameterized suite and the plain one can
// combine it with their own gtest base.
class IdentityServiceFixture {
protected:
    // Runs after service_ has been built from properties_, so these tests rely on the service
    // seeing later changes to the properties. The file itself is not created here.
    IdentityServiceFixture() { properties_.identity.file = (dir_ / "identity.json").string(); }

    void writeIdentity(const std::string& content) { dir_.write("identity.json", content); }
    std::string path() const { return properties_.identity.file; }

    // Members are initialized in declaration order, and service_ takes properties_, so properties_
    // must stay above it.
    testing::TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    IdentityService service_{properties_};
};

struct FileCase {
    std::string name;
    std::string content;
    std::string username;  // expected on success
    std::string password;
    // An empty prefix marks a success case. Otherwise username and password are ignored.
    std::string messagePrefix;  // expected failure, followed by the absolute path
};

// gtest finds this by argument-dependent lookup and shows the case name instead of a dump of the
// struct.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// The id is checked before the token, so a file lacking both reports the id, as do an empty file
// and a top-level array. Blank text counts as missing, yet blanks around a real value are kept: "
// t0k " stays as it is. In the raw strings, \t reaches the parser as a JSON escape, not as a tab
// character.
std::vector<FileCase> fileCases() {
    const std::string id = "agent_id is missing in identity file ";
    const std::string token = "agent_token is missing in identity file ";
    return {
        {"NumberId", R"({"agent_id":12345,"agent_token":"t0k"})", "12345", "t0k", ""},
        {"StringId", R"({"agent_id":"agent-7","agent_token":"t0k","other":{"x":1}})", "agent-7", "t0k", ""},
        {"BooleanAndFractionAsJsonText", R"({"agent_id":true,"agent_token":1.5})", "true", "1.5", ""},
        // A number is the text the file gives for it, not a double's rendering of it.
        {"IntegerBeyond64BitsKeepsItsDigits",
         R"({"agent_id":12345678901234567890123,"agent_token":-98765432109876543210})", "12345678901234567890123",
         "-98765432109876543210", ""},
        {"NumbersAsWritten", R"({"agent_id":18446744073709551615,"agent_token":1.50E+3})", "18446744073709551615",
         "1.50E+3", ""},
        {"LastOfTwoMembersCounts", R"({"agent_id":"1","agent_token":"a","agent_id":"2"})", "2", "a", ""},
        {"NestedMembersDoNotCount", R"({"x":{"agent_id":"1","agent_token":"a"},"agent_token":"t0k"})", "", "", id},
        {"NothingTrimmed", R"({"agent_id":" 7","agent_token":" t0k "})", " 7", " t0k ", ""},
        {"IdNull", R"({"agent_id":null,"agent_token":"t0k"})", "", "", id},
        {"IdAbsent", R"({"agent_token":"t0k"})", "", "", id},
        {"IdEmpty", R"({"agent_id":"","agent_token":"t0k"})", "", "", id},
        {"IdBlanks", R"({"agent_id":"  \t","agent_token":"t0k"})", "", "", id},
        {"IdArray", R"({"agent_id":[1],"agent_token":"t0k"})", "", "", id},
        {"IdObject", R"({"agent_id":{"v":1},"agent_token":"t0k"})", "", "", id},
        {"BothAbsentIdWins", R"({})", "", "", id},
        {"TokenBlanks", R"({"agent_id":"7","agent_token":"   "})", "", "", token},
        {"TokenAbsent", R"({"agent_id":"7"})", "", "", token},
        {"TokenNull", R"({"agent_id":"7","agent_token":null})", "", "", token},
        {"EmptyFile", "", "", "", id},
        {"BlankFile", " \n", "", "", id},
        {"NotAnObject", R"(["7","t0k"])", "", "", id},
    };
}

class IdentityServiceFileTest : public IdentityServiceFixture, public ::testing::TestWithParam<FileCase> {};

TEST_P(IdentityServiceFileTest, ReadsTheTwoMembers) {
    const auto& c = GetParam();
    writeIdentity(c.content);
    if (c.messagePrefix.empty()) {
        EXPECT_EQ(service_.getCredentials(), (BasicAuthCredentials{c.username, c.password}));
        return;
    }
    try {
        service_.getCredentials();
        // Reached only if no exception came. An exception of another type escapes the catch and
        // fails the test as well.
        FAIL();
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(error.what(), c.messagePrefix + path());
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, IdentityServiceFileTest, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return info.param.name; });

class IdentityServiceTest : public IdentityServiceFixture, public ::testing::Test {};

// A syntax error must surface as such, with the path but without any piece of the token, since
// error texts tend to end up in logs.
TEST_F(IdentityServiceTest, InvalidJsonIsTheReadersErrorAndQuotesNoContent) {
    // Cut off inside the token, and a token that is a number beyond any double (numbers are
    // taken as token text, and the parser's own message for this one quotes it).
    for (const char* content :
         {R"({"agent_id":"7","agent_token":"s3cr)", R"({"agent_id":"7","agent_token":73313e99999})"}) {
        writeIdentity(content);
        try {
            service_.getCredentials();
            FAIL() << content;
        } catch (const common::IllegalStateError& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith("Invalid identity file " + path() + ": invalid JSON: "));
            EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("s3cr")));
            EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("73313")));
            // Broken JSON must not be mistaken for a well-formed file that lacks a member.
            EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("missing in identity file")));
        }
    }
}

// Nothing is written first, so the configured path does not exist when the load runs.
TEST_F(IdentityServiceTest, MissingFileIsAnIoErrorNamingIt) {
    try {
        service_.getCredentials();
        FAIL();
    } catch (const common::IoError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not read identity file " + path() + ": No such file or directory");
    }
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so a
// plain open would hang the test.
TEST_F(IdentityServiceTest, AFifoInPlaceOfTheFileIsRefusedWithoutHanging) {
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    try {
        service_.getCredentials();
        FAIL();
    } catch (const common::IoError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not read identity file " + path() + ": not a regular file");
    }
}

// The file written through dir_ is the one the relative path reaches from the working directory.
// Its empty object forces the missing id error, whose text must be the working directory joined
// with the relative path, any ".." parts left in place.
TEST_F(IdentityServiceTest, RelativePathIsShownAbsoluteButNotResolved) {
    auto relative = std::filesystem::relative(dir_ / "identity.json");
    properties_.identity.file = relative.string();
    writeIdentity("{}");
    try {
        service_.getCredentials();
        FAIL();
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "agent_id is missing in identity file " + (std::filesystem::current_path() / relative).string());
    }
}

TEST_F(IdentityServiceTest, CachesUntilInvalidated) {
    writeIdentity(R"({"agent_id":"7","agent_token":"first"})");
    EXPECT_EQ(service_.getCredentials().password, "first");
    writeIdentity(R"({"agent_id":"7","agent_token":"second"})");
    // The file already holds "second", so the old value can only come from the cache.
    EXPECT_EQ(service_.getCredentials().password, "first");
    service_.invalidateCredentials();
    EXPECT_EQ(service_.getCredentials().password, "second");
}

// The second call succeeds without an invalidation in between, which shows that the failure was
// not remembered.
TEST_F(IdentityServiceTest, AFailedLoadCachesNothing) {
    writeIdentity(R"({"agent_id":"7"})");
    EXPECT_THROW(service_.getCredentials(), common::IllegalStateError);
    writeIdentity(R"({"agent_id":"7","agent_token":"t0k"})");
    EXPECT_EQ(service_.getCredentials().password, "t0k");
}

TEST_F(IdentityServiceTest, TakesThePathAtEachLoad) {
    writeIdentity(R"({"agent_id":"7","agent_token":"t0k"})");
    dir_.write("other.json", R"({"agent_id":"8","agent_token":"t0k"})");
    EXPECT_EQ(service_.getCredentials().username, "7");
    // A new path alone does not drop the cached credentials; the invalidation makes the next call
    // load, and that load picks up the path. The differing ids, 7 and 8, tell which file was read.
    properties_.identity.file = (dir_ / "other.json").string();
    service_.invalidateCredentials();
    EXPECT_EQ(service_.getCredentials().username, "8");
}

}  // namespace

}  // namespace halyard::controller
