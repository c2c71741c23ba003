/*
 * Checks the retry rule for check-ins: a call that fails with HTTP 401 is made once more, after
 * the retry listeners have run and a randomised wait has passed. The fixture uses a fixed draw and
 * a recorder in place of the wait, and logs events in one list so that their order can be
 * compared. Two tests use the real wait, which ends early when the process-wide stop token is set.
 * The last test joins policy, registrar and credential cache, and shows the retry picking up a new
 * token.
 */
#include "controller/CheckInRetryPolicy.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "common/StopToken.hpp"
#include "controller/CheckInRetryListenerRegistrar.hpp"
#include "support/TempDir.hpp"

namespace halyard::controller {

namespace {

using std::chrono::milliseconds;

struct BackoffCase {
    std::string name;
    int retryNumber;
    double r;
    long expectedMs;
};

void PrintTo(const BackoffCase& c, std::ostream* os) {
    *os << "retry " << c.retryNumber << ", r=" << c.r;
}

class CheckInRetryPolicyBackoffTest : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(CheckInRetryPolicyBackoffTest, RandomisedExponentialBackoff) {
    // The wait spreads by half around 500 ms for the first retry, giving 250 to 750, and around
    // 1000 ms for the second, giving 500 to 1500.
    EXPECT_EQ(CheckInRetryPolicy::backoff(GetParam().retryNumber, GetParam().r).count(), GetParam().expectedMs);
}

// The largest double below 1, hence the highest draw from a range that excludes 1; the result must
// not pass the upper bound.
constexpr double kBelowOne = 1.0 - 0x1.0p-53;

INSTANTIATE_TEST_SUITE_P(Draws, CheckInRetryPolicyBackoffTest,
                         ::testing::Values(BackoffCase{"FirstRetryLowestDraw", 1, 0.0, 250},
                                           BackoffCase{"FirstRetryMiddleDraw", 1, 0.5, 500},
                                           BackoffCase{"FirstRetryHighDraw", 1, 0.999, 750},
                                           BackoffCase{"FirstRetryHighestDraw", 1, kBelowOne, 750},
                                           BackoffCase{"SecondRetryLowestDraw", 2, 0.0, 500},
                                           BackoffCase{"SecondRetryHighestDraw", 2, kBelowOne, 1500}),
                         [](const auto& info) { return info.param.name; });

// A policy whose waits are recorded instead of slept, with a fixed draw.
class CheckInRetryPolicyTest : public ::testing::Test {
protected:
    CheckInRetryPolicyTest() {
        policy_.addRetryListener([this] { events_.push_back("listener"); });
    }

    std::vector<std::string> events_;
    // What the recorded wait returns: true for a full wait, false for one cut short by a stop.
    bool sleepCompletes_ = true;
    // Declared last, so events_ and sleepCompletes_, which its callbacks use, exist before it and
    // outlive it.
    CheckInRetryPolicy policy_{[] { return 0.5; },
                               [this](milliseconds wait) {
                                   events_.push_back("wait " + std::to_string(wait.count()));
                                   return sleepCompletes_;
                               }};
};

TEST_F(CheckInRetryPolicyTest, A401IsMadeOnceMoreAfterTheListenersAndTheWait) {
    int calls = 0;
    int result = policy_.execute([&] {
        events_.push_back("call");
        if (++calls == 1) {
            throw common::HttpClientError(401, "", "HTTP 401");
        }
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(events_, (std::vector<std::string>{"call", "listener", "wait 500", "call"}));
}

TEST_F(CheckInRetryPolicyTest, ASecond401ReachesTheCaller) {
    int calls = 0;
    try {
        policy_.execute([&] {
            ++calls;
            throw common::HttpClientError(401, "second", "HTTP 401");
        });
        FAIL();
    } catch (const common::HttpClientError& error) {
        EXPECT_EQ(error.body(), "second");
    }
    // One retry and no more: the listener and the wait appear once, and the caller gets the second
    // error.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(events_, (std::vector<std::string>{"listener", "wait 500"}));
}

TEST_F(CheckInRetryPolicyTest, EveryOtherFailureIsNotRetried) {
    // Includes a 401 wrapped in a RetryableHttpError, which is not retried, unlike a bare
    // HttpClientError with that status.
    std::vector<std::exception_ptr> failures{
        std::make_exception_ptr(common::HttpClientError(403, "", "HTTP 403")),
        std::make_exception_ptr(common::HttpClientError(404, "", "HTTP 404")),
        std::make_exception_ptr(common::HttpClientError(500, "", "HTTP 500")),
        std::make_exception_ptr(common::HttpClientError(200, "", "unreadable")),
        std::make_exception_ptr(common::RetryableHttpError(
            "Retry-After", std::make_exception_ptr(common::HttpClientError(401, "", "HTTP 401")))),
        std::make_exception_ptr(common::RetryableHttpError("refused", std::make_exception_ptr(common::ConnectError()))),
        std::make_exception_ptr(common::IllegalStateError("agent_id is missing")),
    };
    for (const auto& failure : failures) {
        int calls = 0;
        EXPECT_ANY_THROW(policy_.execute([&] {
            ++calls;
            std::rethrow_exception(failure);
        }));
        EXPECT_EQ(calls, 1) << common::summarizeThrowable(failure);
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(CheckInRetryPolicyTest, AStopDuringTheWaitEndsTheCall) {
    sleepCompletes_ = false;
    int calls = 0;
    try {
        policy_.execute([&] {
            ++calls;
            throw common::HttpClientError(401, "", "HTTP 401");
        });
        FAIL();
    } catch (const common::InterruptedError& error) {
        EXPECT_NE(error.cause(), nullptr);
    }
    EXPECT_EQ(calls, 1);
}

TEST(CheckInRetryPolicyRealWaitTest, WaitsBetween250And750MsOnTheStopToken) {
    CheckInRetryPolicy policy;
    auto start = std::chrono::steady_clock::now();
    // The call fails both times, so the time measured holds one wait and ends with the second 401.
    EXPECT_THROW(policy.execute([] { throw common::HttpClientError(401, "", "HTTP 401"); }), common::HttpClientError);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(250));
    // The 200 ms on top allow for scheduling delays on a busy machine.
    EXPECT_LT(waited, milliseconds(750 + 200));
}

TEST(CheckInRetryPolicyRealWaitTest, AnOrderlyStopCutsTheWaitShort) {
    CheckInRetryPolicy policy;
    common::StopToken::process().requestStop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(policy.execute([] { throw common::HttpClientError(401, "", "HTTP 401"); }), common::InterruptedError);
    // The token is shared by the whole process; left stopped, it would cut short the real waits of
    // later tests.
    common::StopToken::process().reset();
    // 200 ms lies below the shortest regular wait of 250, so passing means the wait was cut off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(200));
}

TEST(CheckInRetryListenerRegistrarTest, SubscribesTheCredentialCacheOnce) {
    testing::TempDir dir;
    config::CollectorConfigurationProperties properties;
    properties.identity.file = dir.write("identity.json", R"({"agent_id":"7","agent_token":"first"})").string();
    IdentityService identity(properties);
    int waits = 0;
    // The wait returns at once and reports itself complete, as the count is above 0 from the first
    // call on.
    CheckInRetryPolicy policy([] { return 0.0; }, [&](milliseconds) { return ++waits > 0; });
    CheckInRetryListenerRegistrar registrar(policy, identity);
    registrar.install();
    registrar.install();

    // Fills the cache with the first token before the file changes. Without this read the later
    // one would find the new token even if the listener did nothing.
    EXPECT_EQ(identity.getCredentials().password, "first");
    dir.write("identity.json", R"({"agent_id":"7","agent_token":"second"})");
    int calls = 0;
    std::string seen = policy.execute([&] {
        // The 401 makes the listener drop the cached credentials, so the second run reads the file
        // again and finds the new token.
        if (++calls == 1) {
            throw common::HttpClientError(401, "", "HTTP 401");
        }
        return identity.getCredentials().password;
    });
    EXPECT_EQ(seen, "second");
    EXPECT_EQ(waits, 1);
}

}  // namespace

}  // namespace halyard::controller
