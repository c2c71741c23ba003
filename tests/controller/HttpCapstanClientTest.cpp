/*
 * Runs HttpCapstanClient against local servers and checks what a caller gets back: a parsed
 * answer, no document, or a particular exception type. The fixture writes an identity file and
 * points the base URL at a FakeController; tests that need broken or endless answers point it at a
 * RawSocketServer, which sends raw bytes. Each test prepares its answers, makes the call through
 * client(), catches what it threw with failureOf and examines it with as. The dividing line under
 * test is the end of the answer's headers: a failure before it is a RetryableHttpError with a
 * cause, one after it an HttpClientError carrying the status, unless an error answer has
 * "Retry-After".
 */
#include "controller/HttpCapstanClient.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"
#include "controller/CheckInRetryListenerRegistrar.hpp"
#include "support/FakeController.hpp"
#include "support/RawSocketServer.hpp"
#include "support/TempDir.hpp"

namespace halyard::controller {

namespace {

using std::chrono::milliseconds;
using testing::FakeController;
using testing::FakeResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// The encoded value below joins this token with the agent id 12345 that the fixture writes, so id,
// token and encoded value have to change together.
constexpr const char* kToken = "t0k-Secret";
// Base64 of "12345:t0k-Secret".
constexpr const char* kBasicValue = "MTIzNDU6dDBrLVNlY3JldA==";
constexpr const char* kCheckInPath = "/control/bgp/check-in";

// The adjacent literals join into one JSON text without blanks between them. The check-in test
// parses this same text for its expected value, so a changed field needs no second edit there.
const std::string kAnswer =
    R"({"agent":{"id":1,"isEnabled":true,"privateIpAddress":"10.0.0.5"},)"
    R"("collector":{"id":2,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true},)"
    R"("monitors":[{"id":7,"asn":65007,"ipAddress":"192.0.2.7","isEnabled":true,"lifecycleStage":"INITIALIZING"}]})";

// Both values go in unescaped, so neither may contain a quote or a backslash.
std::string identityJson(const std::string& id, const std::string& token) {
    return R"({"agent_id":")" + id + R"(","agent_token":")" + token + R"("})";
}

// The error a call threw, for inspection.
template <typename Call>
std::exception_ptr failureOf(Call&& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    // A null pointer means that the call returned normally; one test relies on it to assert
    // success.
    return nullptr;
}

// Rethrowing is how the type of the held exception is found out. The catch clause also matches
// classes derived from T, so tests that must tell two types apart assert in addition that the
// other type gives null. Expects an error that does hold an exception.
template <typename T>
const T* as(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const T& e) {
        return &e;  // the exception_ptr keeps the object alive
    } catch (...) {
        return nullptr;
    }
}

// The constructor body fills properties_ after identity_ has been built from it. The fixture thus
// relies on the identity service looking up the file path when it is used, not when it is
// constructed.
class HttpCapstanClientTest : public ::testing::Test {
protected:
    HttpCapstanClientTest() {
        properties_.proxy.baseUrl = controller_.baseUrl();
        properties_.identity.file = dir_.write("identity.json", identityJson("12345", kToken)).string();
        registrar_.install();
    }

    // Builds a new client at each call, so a test that changes properties_ has to do so before
    // calling this. The clients of one test are handed the same interceptor and retry policy. Only
    // the read timeout can be varied, for the tests that wait for it to pass.
    std::unique_ptr<HttpCapstanClient> client(milliseconds readTimeout = HttpCapstanClient::kReadTimeout) {
        return std::make_unique<HttpCapstanClient>(properties_, interceptor_, retryPolicy_,
                                                   HttpCapstanClient::kConnectTimeout, readTimeout);
    }

    // The two sessions differ in every field: address family, state, time and reset flag, with 0
    // as one of the times. The check-in test spells out their JSON, so a change here must be made
    // there as well.
    static CheckInRequest request() {
        return CheckInRequest{{BgpSessionPayload{"192.0.2.7", BgpSessionState::ESTABLISHED, 1717171717, false},
                               BgpSessionPayload{"2001:db8::7", BgpSessionState::ACTIVE, 0, true}}};
    }

    // No error text of a call ever carries the token or the Basic value.
    static void expectNoSecret(const std::exception_ptr& error) {
        // Searches the formatted trace for the raw token and for its encoded form, since finding
        // either one would give the credentials away.
        auto trace = common::formatTrace(error);
        EXPECT_THAT(trace, Not(HasSubstr(kToken)));
        EXPECT_THAT(trace, Not(HasSubstr(kBasicValue)));
    }

    // Members are built in this order and destroyed in reverse. identity_ takes properties_,
    // interceptor_ takes identity_, and registrar_ takes retryPolicy_ and identity_, so each has
    // to stay below what it is built from.
    testing::TempDir dir_;
    FakeController controller_;
    config::CollectorConfigurationProperties properties_;
    IdentityService identity_{properties_};
    BasicAuthRequestInterceptor interceptor_{identity_};
    CheckInRetryPolicy retryPolicy_;
    CheckInRetryListenerRegistrar registrar_{retryPolicy_, identity_};
};

TEST_F(HttpCapstanClientTest, CheckInPostsTheRequestAndReadsTheAnswer) {
    controller_.enqueue(kCheckInPath, FakeResponse::json(200, kAnswer));

    auto answer = client()->checkIn(request());

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, CheckInResponse::fromJson(kAnswer));
    auto requests = controller_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kCheckInPath);
    // Compared as text, not as parsed JSON: the order of the fields, the absence of blanks and the
    // wire spelling of the states (ESTABLISHED becomes "Established") are all fixed by this.
    EXPECT_EQ(requests[0].body,
              R"({"bgpSessions":[{"ipAddress":"192.0.2.7","state":"Established","since":1717171717,"hasReset":false},)"
              R"({"ipAddress":"2001:db8::7","state":"Active","since":0,"hasReset":true}]})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Basic ") + kBasicValue);
    // An Expect header would ask the server for an interim answer before the body is sent; the
    // client must send none.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

TEST_F(HttpCapstanClientTest, ABaseUrlEndingInASlashJoinsTheSameWay) {
    properties_.proxy.baseUrl = controller_.baseUrl() + "/";
    auto c = client();
    EXPECT_EQ(c->baseUrl(), controller_.baseUrl() + "/control/bgp");
    controller_.enqueue(kCheckInPath, FakeResponse::json(200, kAnswer));
    EXPECT_TRUE(c->checkIn(request()).has_value());
    EXPECT_EQ(controller_.requests(kCheckInPath).size(), 1u);
}

// An empty 200 counts the same as a 204: the call succeeds and returns nullopt instead of failing
// to parse an empty text.
TEST_F(HttpCapstanClientTest, ASuccessWithoutABodyGivesNoDocument) {
    controller_.enqueue(kCheckInPath, FakeResponse::empty(200));
    controller_.enqueue(kCheckInPath, FakeResponse::empty(204));
    auto c = client();
    EXPECT_EQ(c->checkIn(request()), std::nullopt);
    EXPECT_EQ(c->checkIn(request()), std::nullopt);
}

// The first body is JSON but not an acceptable check-in answer, the second is no JSON at all.
// Although the bytes arrived, the error's body stays empty, unlike that of an error status. The
// differing statuses 200 and 201 show that the real one is passed on.
TEST_F(HttpCapstanClientTest, AnUnreadableSuccessBodyIsAnHttpErrorWithItsStatusAndNoBody) {
    for (auto [status, body] : std::vector<std::pair<int, std::string>>{
             {200, R"({"collector":{"peeringIpV4":"a","peeringIpV6":"b"}})"}, {201, "<html>ok</html>"}}) {
        // Clears the previous round, so that the count of 1 below covers this round's requests
        // alone.
        controller_.reset();
        controller_.enqueue(kCheckInPath, FakeResponse::json(status, body));
        auto error = failureOf([&] { client()->checkIn(request()); });
        const auto* http = as<common::HttpClientError>(error);
        ASSERT_NE(http, nullptr) << common::formatTrace(error);
        EXPECT_EQ(http->status(), status);
        EXPECT_EQ(http->body(), "");
        EXPECT_EQ(controller_.requestCount(), 1u);
    }
}

// 401 is left out of the list because it is the status that the client answers with a second
// attempt. For the others the body must come through unchanged; in the raw literal, \n is a
// backslash and an n, so no line break is involved.
TEST_F(HttpCapstanClientTest, AnErrorStatusCarriesTheWholeBodyAndIsMadeOnce) {
    for (int status : {400, 403, 404, 500, 502, 503}) {
        controller_.reset();
        std::string body = R"({"title":"Nope )" + std::to_string(status) + R"(","detail":"x\ny"})";
        controller_.enqueue(kCheckInPath, FakeResponse::json(status, body));
        auto error = failureOf([&] { client()->checkIn(request()); });
        const auto* http = as<common::HttpClientError>(error);
        ASSERT_NE(http, nullptr) << status << ": " << common::formatTrace(error);
        EXPECT_EQ(http->status(), status);
        EXPECT_EQ(http->body(), body);
        EXPECT_EQ(controller_.requestCount(), 1u) << status;
        expectNoSecret(error);
    }
}

// The redirect target would answer 200 with a good document. A client that followed it would
// therefore return a value and leave two requests, where an error with status 302 and one request
// are expected.
TEST_F(HttpCapstanClientTest, ARedirectIsNotFollowed) {
    controller_.enqueue(kCheckInPath,
                        FakeResponse::empty(302).withHeader("Location", controller_.baseUrl() + "/elsewhere"));
    controller_.setDefaultResponse("/elsewhere", FakeResponse::json(200, kAnswer));
    auto error = failureOf([&] { client()->checkIn(request()); });
    ASSERT_NE(as<common::HttpClientError>(error), nullptr);
    EXPECT_EQ(as<common::HttpClientError>(error)->status(), 302);
    EXPECT_EQ(controller_.requestCount(), 1u);
}

// Covers both forms of the header, seconds and an HTTP date. The date lies in the past, so it is
// the header's presence that makes the error retryable, not a wait still to come. Retryable only
// classifies the error for the caller: the client sends one request, and status and body are found
// in the cause.
TEST_F(HttpCapstanClientTest, AnErrorAnswerWithRetryAfterIsRetryable) {
    for (const std::string value : {"120", "Wed, 21 Oct 2015 07:28:00 GMT"}) {
        controller_.reset();
        controller_.enqueue(kCheckInPath,
                            FakeResponse::json(503, R"({"title":"busy"})").withHeader("Retry-After", value));
        auto error = failureOf([&] { client()->checkIn(request()); });
        const auto* retryable = as<common::RetryableHttpError>(error);
        ASSERT_NE(retryable, nullptr) << common::formatTrace(error);
        const auto* cause = as<common::HttpClientError>(retryable->cause());
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->status(), 503);
        EXPECT_EQ(cause->body(), R"({"title":"busy"})");
        EXPECT_EQ(controller_.requestCount(), 1u);
    }
}

// Nothing listens on the port, so the attempt fails before any HTTP is exchanged, and the cause
// has to say that connecting was what failed.
TEST_F(HttpCapstanClientTest, ARefusedConnectionIsRetryableWithTheConnectErrorAsCause) {
    properties_.proxy.baseUrl = "http://127.0.0.1:" + std::to_string(FakeController::unusedLoopbackPort());
    auto error = failureOf([&] { client()->checkIn(request()); });
    const auto* retryable = as<common::RetryableHttpError>(error);
    ASSERT_NE(retryable, nullptr) << common::formatTrace(error);
    EXPECT_NE(as<common::ConnectError>(retryable->cause()), nullptr) << common::formatTrace(error);
    expectNoSecret(error);
}

// The answer is held back for 20 s while the client waits 200 ms, so the call must end between 200
// and 700 ms; the 500 ms on top are slack for a slow host. No status has arrived, hence the
// retryable error with the time-out as its cause.
TEST_F(HttpCapstanClientTest, AnAnswerThatNeverComesTimesOut) {
    FakeResponse hang = FakeResponse::json(200, kAnswer);
    hang.delay = std::chrono::seconds(20);
    controller_.enqueue(kCheckInPath, hang);
    auto start = std::chrono::steady_clock::now();
    auto error = failureOf([&] { client(milliseconds(200))->checkIn(request()); });
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(200));
    EXPECT_LT(elapsed, milliseconds(200 + 500));
    const auto* retryable = as<common::RetryableHttpError>(error);
    ASSERT_NE(retryable, nullptr) << common::formatTrace(error);
    EXPECT_NE(as<common::TimeoutError>(retryable->cause()), nullptr) << common::formatTrace(error);
    EXPECT_EQ(controller_.requestCount(), 1u);
}

// Shows that the read timeout limits the whole answer and not the silence between two bytes. The
// gaps of 50 ms never reach 300 ms, and 100000 bytes at that pace would take over 80 minutes, so a
// limit on silence alone would not end the call in time.
TEST_F(HttpCapstanClientTest, AnAnswerThatTricklesInTimesOutAfterTheReadTimeout) {
    // The status and headers at once, then the body a byte every 50 ms: never silent for long,
    // never done.
    testing::RawSocketServer trickle([](testing::RawSocketServer::Connection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
        // Goes on until send or pause reports false, so the handler does not outlast the
        // connection.
        while (connection.send(" ") && connection.pause(50)) {
        }
    });
    properties_.proxy.baseUrl = trickle.baseUrl();
    auto start = std::chrono::steady_clock::now();
    auto error = failureOf([&] { client(milliseconds(300))->checkIn(request()); });
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(300));
    EXPECT_LT(elapsed, milliseconds(300 + 500));
    // The status has arrived, so the answer is one with that status whose body could not be
    // read; the time-out is its cause.
    EXPECT_EQ(as<common::RetryableHttpError>(error), nullptr) << common::formatTrace(error);
    const auto* http = as<common::HttpClientError>(error);
    ASSERT_NE(http, nullptr) << common::formatTrace(error);
    EXPECT_EQ(http->status(), 200);
    EXPECT_EQ(http->body(), "");
    EXPECT_NE(as<common::TimeoutError>(http->cause()), nullptr) << common::formatTrace(error);
}

// How a peer cuts an answer short once its status and headers are out.
enum class CutShort { CloseBeforeContentLength, ResetAfterHeaders, CloseBeforeFinalChunk };

// Tries three ways of cutting the body with three statuses each, nine check-in calls in all, then
// the bootstrap call for each way. As the status is known by then, the failure is reported with it
// and is not retryable.
TEST_F(HttpCapstanClientTest, ABodyCutShortAfterTheHeadersIsAnHttpErrorWithTheStatus) {
    // The handler runs on another thread while the test thread waits in the call, hence the
    // atomics. They are declared before the server that captures them, so they outlive it.
    std::atomic<int> status{200};
    std::atomic<CutShort> how{CutShort::CloseBeforeContentLength};
    std::atomic<bool> retryAfter{false};
    testing::RawSocketServer peer([&](testing::RawSocketServer::Connection& connection) {
        connection.readRequest();
        std::string head = "HTTP/1.1 " + std::to_string(status.load()) + " X\r\nContent-Type: application/json\r\n" +
                           (retryAfter ? "Retry-After: 5\r\n" : "");
        // These are 40 bytes, far fewer than the 5000 that two of the cases announce, and the JSON
        // is left open.
        const std::string part = R"({"title":"Collector not found","agent":{)";
        switch (how.load()) {
            case CutShort::CloseBeforeContentLength:
                connection.send(head + "Content-Length: 5000\r\n\r\n" + part);
                break;
            case CutShort::ResetAfterHeaders:
                connection.send(head + "Content-Length: 5000\r\n\r\n" + part);
                // A reset can discard data that the peer has not read yet. The pause lets the
                // client take in the headers first; otherwise this could turn into the case of an
                // answer never received.
                connection.pause(100);
                connection.reset();
                break;
            case CutShort::CloseBeforeFinalChunk:
                // The chunk size is hexadecimal: "10" announces 16 bytes, which is what substr(0,
                // 16) supplies. The chunk itself is complete, and only the closing chunk of size 0
                // is absent.
                connection.send(head + "Transfer-Encoding: chunked\r\n\r\n" + "10\r\n" + part.substr(0, 16) + "\r\n");
                break;
        }
    });
    properties_.proxy.baseUrl = peer.baseUrl();
    for (auto cut :
         {CutShort::CloseBeforeContentLength, CutShort::ResetAfterHeaders, CutShort::CloseBeforeFinalChunk}) {
        how = cut;
        SCOPED_TRACE(static_cast<int>(cut));
        for (int answerStatus : {200, 404, 500}) {
            status = answerStatus;
            auto error = failureOf([&] { client()->checkIn(request()); });
            EXPECT_EQ(as<common::RetryableHttpError>(error), nullptr) << common::formatTrace(error);
            const auto* http = as<common::HttpClientError>(error);
            ASSERT_NE(http, nullptr) << common::formatTrace(error);
            EXPECT_EQ(http->status(), answerStatus);
            // What arrived of the body is not the answer's body.
            EXPECT_EQ(http->body(), "");
            EXPECT_NE(as<common::IoError>(http->cause()), nullptr) << common::formatTrace(error);
            // The cut must be noticed when the connection ends, not by waiting until the read
            // timeout has passed.
            EXPECT_EQ(as<common::TimeoutError>(http->cause()), nullptr) << common::formatTrace(error);
            expectNoSecret(error);
        }
        // The bootstrap call does not read a success answer's body; an error status is as above.
        status = 200;
        EXPECT_NO_THROW(client()->bootstrapMonitor(4));
        status = 500;
        auto error = failureOf([&] { client()->bootstrapMonitor(4); });
        ASSERT_NE(as<common::HttpClientError>(error), nullptr) << common::formatTrace(error);
        EXPECT_EQ(as<common::HttpClientError>(error)->status(), 500);
    }
    // An error answer with "Retry-After" stays the retryable error however its body ends.
    retryAfter = true;
    status = 503;
    how = CutShort::ResetAfterHeaders;
    auto error = failureOf([&] { client()->checkIn(request()); });
    ASSERT_NE(as<common::RetryableHttpError>(error), nullptr) << common::formatTrace(error);
}

// An answer whose headers never ended was not received, whatever its status line said; one whose
// headers ended is an answer, without a body when none follows.
TEST_F(HttpCapstanClientTest, AnAnswerWhoseHeadersDidNotEndIsRetryable) {
    // received tells whether the bytes make up a finished answer: true expects success without a
    // document, false a retryable error. The interim 100 answer has complete headers but counts as
    // false, because the final answer never follows.
    struct Case {
        const char* name;
        std::string answer;
        bool received;
    };
    const Case cases[] = {
        {"StatusLineOnly", "HTTP/1.1 200 OK\r\n", false},
        {"StatusLineWithoutLineEnd", "HTTP/1.1 200 OK", false},
        {"CutWithinAHeaderLine", "HTTP/1.1 200 OK\r\nContent-Type: appl", false},
        {"CutAfterAHeaderLine", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", false},
        {"InterimAnswerOnly", "HTTP/1.1 100 Continue\r\n\r\n", false},
        {"ClosedAfterTheBlankLine", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", true},
        {"ContentLengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
    };
    // Points at the case whose bytes the handler is to send and is set before each call. Like the
    // cases themselves it is declared ahead of the server, so the handler never sees it gone.
    std::atomic<const Case*> current{nullptr};
    testing::RawSocketServer peer([&](testing::RawSocketServer::Connection& connection) {
        connection.readRequest();
        connection.send(current.load()->answer);
    });
    properties_.proxy.baseUrl = peer.baseUrl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        // The inner comparison takes effect for the received cases only; in the others checkIn
        // throws before there is a value to compare, and the error is examined further down.
        auto error = failureOf([&] { EXPECT_EQ(client()->checkIn(request()), std::nullopt); });
        if (c.received) {
            EXPECT_EQ(error, nullptr) << common::formatTrace(error);
            EXPECT_NO_THROW(client()->bootstrapMonitor(4));
            continue;
        }
        const auto* retryable = as<common::RetryableHttpError>(error);
        ASSERT_NE(retryable, nullptr) << common::formatTrace(error);
        EXPECT_NE(as<common::IoError>(retryable->cause()), nullptr) << common::formatTrace(error);
        EXPECT_NE(as<common::RetryableHttpError>(failureOf([&] { client()->bootstrapMonitor(4); })), nullptr);
    }
}

// Bytes without a status line count as no answer at all, so the error is retryable, whereas a base
// URL with a scheme the client does not accept is a mistake of the caller that another attempt
// would not mend.
TEST_F(HttpCapstanClientTest, AnAnswerThatIsNoHttpIsRetryableAndABadUrlIsNot) {
    testing::RawSocketServer garbage([](testing::RawSocketServer::Connection& connection) {
        connection.readRequest();
        // The escape \x03 ends before the g, which is no hexadecimal digit. The 100,000 bytes of
        // 0xfe after the blank line are no HTTP either.
        connection.send(std::string("\x17\x03garbage, not a status line\r\n\r\n") + std::string(100'000, '\xfe'));
    });
    properties_.proxy.baseUrl = garbage.baseUrl();
    auto error = failureOf([&] { client()->checkIn(request()); });
    const auto* retryable = as<common::RetryableHttpError>(error);
    ASSERT_NE(retryable, nullptr) << common::formatTrace(error);
    EXPECT_NE(as<common::IoError>(retryable->cause()), nullptr) << common::formatTrace(error);

    properties_.proxy.baseUrl = "ftp://127.0.0.1:" + std::to_string(garbage.port());
    // Building the client and making the call both happen inside the lambda, so the test accepts
    // the rejection from either of them.
    auto badUrl = failureOf([&] { client()->checkIn(request()); });
    EXPECT_NE(as<common::InvalidArgumentError>(badUrl), nullptr) << common::formatTrace(badUrl);
}

// Without a Content-Length the size is not known in advance, so the client has to count while it
// receives. The bound of 16777216 bytes equals 16 of the chunks of 1 << 20 bytes sent here. The
// oversized body is dropped, and the message names the bound.
TEST_F(HttpCapstanClientTest, ABodyBeyondTheBoundEndsTheTransferAndIsNotKept) {
    // Status and headers, then a body without end at full speed.
    std::atomic<int> status{200};
    testing::RawSocketServer endless([&status](testing::RawSocketServer::Connection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 " + std::to_string(status.load()) + " X\r\nContent-Type: application/json\r\n\r\n");
        const std::string chunk(1 << 20, '[');
        // send fails once the client has closed the connection, which is what ends this loop.
        while (connection.send(chunk)) {
        }
    });
    properties_.proxy.baseUrl = endless.baseUrl();
    for (int answerStatus : {200, 500}) {
        status = answerStatus;
        auto error = failureOf([&] { client()->checkIn(request()); });
        const auto* http = as<common::HttpClientError>(error);
        ASSERT_NE(http, nullptr) << common::formatTrace(error);
        EXPECT_EQ(as<common::RetryableHttpError>(error), nullptr) << common::formatTrace(error);
        EXPECT_EQ(http->status(), answerStatus);
        EXPECT_EQ(http->body(), "");
        EXPECT_THAT(http->what(), HasSubstr("larger than 16777216 bytes"));
    }
    // The bootstrap call never reads a success answer's body.
    status = 200;
    // Returns although the body never ends, which shows that the call needs no more than the
    // status and headers of a success.
    EXPECT_NO_THROW(client()->bootstrapMonitor(4));
}

// The call runs on a second thread, so that this one can request the stop in the middle of the
// transfer. Ending within 500 ms, against an answer held back for 20 s and the default read
// timeout, shows that the stop ended it.
TEST_F(HttpCapstanClientTest, AnOrderlyStopAbortsARunningTransfer) {
    FakeResponse hang = FakeResponse::json(200, kAnswer);
    hang.delay = std::chrono::seconds(20);
    controller_.enqueue(kCheckInPath, hang);
    // Declared before the future, whose destructor waits for the call, so the client is still
    // alive for as long as the call uses it.
    auto c = client();
    auto call = std::async(std::launch::async, [&] { return failureOf([&] { c->checkIn(request()); }); });
    // Without this wait the stop could come before the request is sent, and no running transfer
    // would be tested.
    ASSERT_TRUE(controller_.waitForRequests(1, std::chrono::seconds(5)));
    auto start = std::chrono::steady_clock::now();
    common::StopToken::process().requestStop();
    auto error = call.get();
    // The token belongs to the whole process, so it is cleared for the tests that follow, but only
    // after the call has ended: an earlier reset could take the stop away before the call has
    // noticed it.
    common::StopToken::process().reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
    EXPECT_NE(as<common::InterruptedError>(error), nullptr) << common::formatTrace(error);
}

// Both variables name a port where nothing listens, so a client that honoured either one could not
// connect. They are set before the client is built, which covers reading the environment at
// construction as well as during the call.
TEST_F(HttpCapstanClientTest, ProxiesNamedByTheEnvironmentAreIgnored) {
    std::string unused = "http://127.0.0.1:" + std::to_string(FakeController::unusedLoopbackPort());
    ::setenv("http_proxy", unused.c_str(), 1);
    ::setenv("HTTP_PROXY", unused.c_str(), 1);
    controller_.enqueue(kCheckInPath, FakeResponse::json(200, kAnswer));
    auto answer = client()->checkIn(request());
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_TRUE(answer.has_value());
}

TEST_F(HttpCapstanClientTest, A401IsRetriedOnceWithCredentialsReadAgain) {
    // The vn-agent replaces the token while the first attempt is being answered.
    controller_.setRequestObserver([this](const testing::RecordedRequest& r) {
        if (r.header("Authorization") == std::string("Basic ") + kBasicValue) {
            dir_.write("identity.json", identityJson("12345", "n3w-token"));
        }
    });
    controller_.enqueue(kCheckInPath, FakeResponse::json(401, R"({"title":"Unauthorized"})"));
    controller_.enqueue(kCheckInPath, FakeResponse::json(200, kAnswer));

    auto answer = client()->checkIn(request());

    EXPECT_TRUE(answer.has_value());
    auto requests = controller_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Basic ") + kBasicValue);
    EXPECT_EQ(requests[1].header("Authorization"),
              "Basic " + (BasicAuthCredentials{"12345", "n3w-token"}.toConfigValue()));
    EXPECT_EQ(requests[1].body, requests[0].body);
    // The wait before the second attempt is expected to lie between 250 and 750 ms. It is measured
    // between the arrivals at the server, with 200 ms of slack at the upper end.
    auto gap = requests[1].receivedAt - requests[0].receivedAt;
    EXPECT_GE(gap, milliseconds(250));
    EXPECT_LT(gap, milliseconds(750 + 200));
}

// The default response answers every request with 401, so a count of two shows that the client
// gave up by itself and not that the prepared answers ran out. The identity file stays unchanged
// here, and the second 401 surfaces as a plain HTTP error.
TEST_F(HttpCapstanClientTest, A401TwiceReachesTheCallerAfterOneWait) {
    controller_.setDefaultResponse(kCheckInPath, FakeResponse::json(401, R"({"title":"Unauthorized"})"));
    auto error = failureOf([&] { client()->checkIn(request()); });
    const auto* http = as<common::HttpClientError>(error);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status(), 401);
    auto requests = controller_.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto gap = requests[1].receivedAt - requests[0].receivedAt;
    EXPECT_GE(gap, milliseconds(250));
    EXPECT_LT(gap, milliseconds(750 + 200));
    expectNoSecret(error);
}

// A body that is no JSON does no harm here, since a success is judged by its status alone. With no
// body to describe, the request carries no Content-Type, yet it is authenticated like a check-in.
TEST_F(HttpCapstanClientTest, BootstrapPostsWithoutABodyAndIgnoresTheAnswer) {
    const std::string path = "/control/bgp/monitors/42/bootstrap";
    controller_.enqueue(path, FakeResponse::json(200, "not json at all"));
    controller_.enqueue(path, FakeResponse::empty(204));
    auto c = client();
    c->bootstrapMonitor(42);
    c->bootstrapMonitor(42);
    auto requests = controller_.requests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Basic ") + kBasicValue);
}

// The monitor id goes into the path as it is, minus sign included. The requests add up without a
// reset: two for the 401 and its repetition, then a single one for the 409, which is not retried,
// so three in total.
TEST_F(HttpCapstanClientTest, BootstrapFollowsTheSameRetryAndErrors) {
    const std::string path = "/control/bgp/monitors/-3/bootstrap";
    controller_.enqueue(path, FakeResponse::empty(401));
    controller_.enqueue(path, FakeResponse::empty(200));
    client()->bootstrapMonitor(-3);
    EXPECT_EQ(controller_.requests(path).size(), 2u);

    controller_.enqueue(path, FakeResponse::json(409, "conflict"));
    auto error = failureOf([&] { client()->bootstrapMonitor(-3); });
    ASSERT_NE(as<common::HttpClientError>(error), nullptr);
    EXPECT_EQ(as<common::HttpClientError>(error)->body(), "conflict");
    EXPECT_EQ(controller_.requests(path).size(), 3u);
}

// Basic authentication separates user name and password by the first colon, so an agent id such as
// "a:b" cannot be encoded and is refused. The second case leaves out the token. Both must fail
// before a request leaves, which the count of 0 at the end confirms.
TEST_F(HttpCapstanClientTest, IdentityFailuresEndTheCallBeforeAnythingIsSent) {
    dir_.write("identity.json", identityJson("a:b", kToken));
    auto colon = failureOf([&] { client()->checkIn(request()); });
    ASSERT_NE(as<common::InvalidArgumentError>(colon), nullptr);
    EXPECT_STREQ(as<common::InvalidArgumentError>(colon)->what(), "Username must not contain a colon");

    // identity_ is shared by both calls, so what it may hold from the first file is dropped before
    // the second file is tried.
    identity_.invalidateCredentials();
    dir_.write("identity.json", R"({"agent_id":"12345"})");
    auto missing = failureOf([&] { client()->bootstrapMonitor(1); });
    ASSERT_NE(as<common::IllegalStateError>(missing), nullptr);

    EXPECT_EQ(controller_.requestCount(), 0u);
    expectNoSecret(colon);
}

}  // namespace

}  // namespace halyard::controller
