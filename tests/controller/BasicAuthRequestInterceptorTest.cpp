/*
 * Runs the interceptor against a real identity file in a temporary directory and looks at the
 * request it leaves behind. Each test writes the file it needs, or none, and then applies the
 * interceptor to a fresh request. The identity service sits between the two and supplies the
 * credentials, so its failures surface through apply().
 */
#include "controller/BasicAuthRequestInterceptor.hpp"

#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::controller {

namespace {

class BasicAuthRequestInterceptorTest : public ::testing::Test {
protected:
    // This body runs after identity_ was built from properties_, so the tests depend on the
    // service seeing a path that is set later.
    BasicAuthRequestInterceptorTest() { properties_.identity.file = (dir_ / "identity.json").string(); }

    testing::TempDir dir_;
    config::CollectorConfigurationProperties properties_;
    IdentityService identity_{properties_};
    BasicAuthRequestInterceptor interceptor_{identity_};
};

TEST_F(BasicAuthRequestInterceptorTest, SetsBasicHeaderFromTheSameTextAsTheConfigValue) {
    for (const std::string id : {"12345", " 7", "agent\xc3\xa9"}) {
        dir_.write("identity.json", R"({"agent_id":")" + id + R"(","agent_token":"t0k+/="})");
        // Makes the service read the file just written, not answer with credentials from the round
        // before.
        identity_.invalidateCredentials();
        HttpRequest request{"POST", "http://127.0.0.1/x", {{"Accept", "application/json"}}, std::nullopt};
        interceptor_.apply(request);
        EXPECT_EQ(request.header("authorization"), "Basic " + identity_.getCredentials().toConfigValue());
        // Two headers mean that Accept survived and exactly one was added.
        EXPECT_EQ(request.headers.size(), 2u);
    }
}

TEST_F(BasicAuthRequestInterceptorTest, LeavesAnExistingHeaderInAnyCaseAloneWithoutReadingTheFile) {
    // No identity file exists: reading it would fail.
    for (const std::string name : {"Authorization", "authorization", "AUTHORIZATION"}) {
        HttpRequest request{"POST", "http://127.0.0.1/x", {{name, "Bearer abc"}}, std::nullopt};
        EXPECT_NO_THROW(interceptor_.apply(request));
        ASSERT_EQ(request.headers.size(), 1u);
        // Name and value are compared as sent, so the spelling of the name must survive too.
        EXPECT_EQ(request.headers[0], std::make_pair(name, std::string("Bearer abc")));
    }
}

TEST_F(BasicAuthRequestInterceptorTest, AColonInTheAgentIdFailsWhileTheConfigValueIsStillMade) {
    // Basic authentication splits at the first colon, so "a:b" with "t0k" would be read as user
    // "a" and password "b:t0k". The config value has no such check and encodes "a:b:t0k" as it
    // stands.
    dir_.write("identity.json", R"({"agent_id":"a:b","agent_token":"t0k"})");
    HttpRequest request{"POST", "http://127.0.0.1/x", {}, std::nullopt};
    try {
        interceptor_.apply(request);
        FAIL();
    } catch (const common::InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(), "Username must not contain a colon");
    }
    // The failure must come before the request is touched.
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(identity_.getCredentials().toConfigValue(), "YTpiOnQwaw==");
}

TEST_F(BasicAuthRequestInterceptorTest, IdentityFailuresPassThrough) {
    dir_.write("identity.json", R"({"agent_token":"t0k"})");
    HttpRequest request{"POST", "http://127.0.0.1/x", {}, std::nullopt};
    EXPECT_THROW(interceptor_.apply(request), common::IllegalStateError);
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

}  // namespace

}  // namespace halyard::controller
