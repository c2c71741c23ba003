/*
 * Checks how a controller check-in ends: with a document, or with no document and at most one log
 * line that says why. The first part scripts a client to fail with prepared errors and looks only
 * at how these are classified and summarised. The second sends real requests through the HTTP
 * client to a fake controller, so that status codes, retries, time limits and the identity file
 * take part as well. Both compare complete log messages, and the second also makes sure that the
 * credentials stay out of the records.
 */
#include "controller/CheckInApiService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "common/Errors.hpp"
#include "controller/CheckInRetryListenerRegistrar.hpp"
#include "controller/HttpCapstanClient.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/FakeController.hpp"
#include "support/ScriptedCapstanClient.hpp"
#include "support/TempDir.hpp"

namespace halyard::controller {

namespace {

using std::chrono::milliseconds;
using testing::FakeController;
using testing::FakeResponse;

constexpr const char* kToken = "t0k-Secret";
constexpr const char* kBasicValue = "MTFrNBK7aKEqRUAqP2GluS==";  // "12345:t0k-Secret"
constexpr const char* kCheckInPath = "/control/bgp/check-in";
// performCheckIn writes through the logger handed to it, so the records must carry this name.
constexpr const char* kOrchestratorLogger = "halyard.reconcile.CollectorConfigurationOrchestrator";
// Starts with a blank because it is appended straight after a full stop. It must stay above the
// strings built from it, as these are initialised in the order of their definition.
const std::string kRetryNote = " The manager will retry on the next scheduled run.";
const std::string kMissingCollector =
    "Skipping controller check-in because the controller does not know this collector yet." + kRetryNote;

// Holds both the agent and the collector; an answer without the agent is treated as a failure even
// with status 200.
const std::string kAnswer =
    R"({"agent":{"id":1,"isEnabled":true},)"
    R"("collector":{"id":2,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true}})";

// The full stop is added whatever the summary is, so an empty one gives "occurred: ." and a
// summary must not bring its own.
std::string unexpected(const std::string& summary) {
    return "Skipping controller check-in because an unexpected error occurred: " + summary + "." + kRetryNote;
}

// Makes an exception pointer without a throw at the call site. Calls can be nested: the inner
// pointer goes to the outer constructor as its cause, which is how the chains below are built.
template <typename E, typename... Args>
std::exception_ptr error(Args&&... args) {
    return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

// The message is only "HTTP 404" or the like, while the expected lines read "HTTP 404 from
// controller". The summary therefore has to come from the status and the body, not from the
// message.
std::exception_ptr http(int status, std::string body) {
    return error<common::HttpClientError>(status, std::move(body), "HTTP " + std::to_string(status));
}

// ---------------------------------------------------------------------------------------------
// Classification and summary of errors, independent of any transport.

struct ClassifiedCase {
    std::string name;
    // A factory and not a finished error, so the error is made when the test runs and the table
    // holds only the recipe.
    std::function<std::exception_ptr()> makeError;
    spdlog::level::level_enum level;
    std::string line;
};

void PrintTo(const ClassifiedCase& c, std::ostream* os) {
    *os << c.name;
}

// Pairs errors with the level and line they must produce. Connectivity problems and a collector
// the controller does not know are warnings; the rest are errors. A connect or unknown-host error
// counts even deep in the cause chain, whereas a retryable error counts only as the outermost one.
// A plain I/O error is no connectivity problem, so in the first row it is the outer type that
// decides, not the cause.
std::vector<ClassifiedCase> classifiedCases() {
    const std::string unreachable =
        "Skipping controller check-in because http://proxy.example:8778 is currently unreachable." + kRetryNote;
    using common::IllegalStateError;
    // The title is found by plain text search and not by a JSON parser: a blank after the colon
    // hides it, the first one wins, and it ends at the next quote even if that is escaped, so "say
    // \"hi\"" yields "say \". An empty, blank or unterminated title is left out together with its
    // parentheses. The unknown collector needs both status 404 and the exact title.
    return {
        {"RetryableItself", [] { return error<common::RetryableHttpError>("io", error<common::IoError>("reset")); },
         spdlog::level::warn, unreachable},
        {"ConnectErrorInTheChain",
         [] { return error<IllegalStateError>("wrapped", error<common::ConnectError>("refused")); },
         spdlog::level::warn, unreachable},
        {"TimeoutAlone", [] { return error<common::TimeoutError>("read timed out"); }, spdlog::level::warn,
         unreachable},
        {"UnknownHostDeep",
         [] {
             // Two wrappers lie above the host error, so looking at the direct cause alone would
             // miss it.
             return error<IllegalStateError>(
                 "a", error<IllegalStateError>("b", error<common::UnknownHostError>("proxy.example")));
         },
         spdlog::level::warn, unreachable},
        {"RetryableOnlyAsCauseIsNotConnectivity",
         [] { return error<IllegalStateError>("outer", error<common::RetryableHttpError>("io")); }, spdlog::level::err,
         unexpected("outer")},
        {"PlainIoErrorIsNotConnectivity", [] { return error<common::IoError>("disk"); }, spdlog::level::err,
         unexpected("disk")},
        {"MissingCollector", [] { return http(404, R"({"type":"about:blank","title":"Collector not found"})"); },
         spdlog::level::warn, kMissingCollector},
        {"MissingCollectorAsCause",
         [] { return error<IllegalStateError>("x", http(404, R"({"title":"Collector not found"})")); },
         spdlog::level::warn, kMissingCollector},
        {"MissingCollectorNeeds404", [] { return http(400, R"({"title":"Collector not found"})"); }, spdlog::level::err,
         unexpected("HTTP 400 from controller (Collector not found)")},
        {"MissingCollectorIsCaseSensitive", [] { return http(404, R"({"title":"collector not found"})"); },
         spdlog::level::err, unexpected("HTTP 404 from controller (collector not found)")},
        {"BlankAfterColonIsNeitherMatchNorTitle", [] { return http(404, R"({"title": "Collector not found"})"); },
         spdlog::level::err, unexpected("HTTP 404 from controller")},
        {"TitleTakenRawUpToTheNextQuote", [] { return http(400, R"({"title":"say \"hi\"","detail":"d"})"); },
         spdlog::level::err, unexpected(R"(HTTP 400 from controller (say \))")},
        {"FirstTitleWins", [] { return http(500, R"({"title":"first","errors":[{"title":"second"}]})"); },
         spdlog::level::err, unexpected("HTTP 500 from controller (first)")},
        {"EmptyTitle", [] { return http(500, R"({"title":""})"); }, spdlog::level::err,
         unexpected("HTTP 500 from controller")},
        {"BlankTitle", [] { return http(500, R"({"title":"  "})"); }, spdlog::level::err,
         unexpected("HTTP 500 from controller")},
        {"UnterminatedTitle", [] { return http(500, R"({"title":"cut)"); }, spdlog::level::err,
         unexpected("HTTP 500 from controller")},
        {"HttpErrorFoundInTheChain", [] { return error<IllegalStateError>("outer", http(418, "")); },
         spdlog::level::err, unexpected("HTTP 418 from controller")},
        {"MessageOfOtherErrors", [] { return error<IllegalStateError>("agent_id is missing in identity file /x"); },
         spdlog::level::err, unexpected("agent_id is missing in identity file /x")},
        {"EmptyMessageCounts", [] { return error<IllegalStateError>(std::string()); }, spdlog::level::err,
         unexpected("")},
        {"NoMessageGivesTheTypeName", [] { return error<common::InvalidArgumentError>(); }, spdlog::level::err,
         unexpected("InvalidArgumentError")},
        {"StandardErrors", [] { return std::make_exception_ptr(std::out_of_range("range")); }, spdlog::level::err,
         unexpected("range")},
        {"NotAnException", [] { return std::make_exception_ptr(42); }, spdlog::level::err, unexpected("unknown error")},
    };
}

class CheckInApiServiceClassificationTest : public ::testing::TestWithParam<ClassifiedCase> {};

TEST_P(CheckInApiServiceClassificationTest, LogsExactlyOneLine) {
    testing::CapturingLogSink sink;
    logging::Logger log(kOrchestratorLogger);
    // The scripted client fails with the given error, so no network or retry can influence the
    // result.
    testing::ScriptedCapstanClient client(GetParam().makeError());
    CheckInApiService service(client);

    // The error must not escape: the caller sees an empty optional, and the log is the only place
    // that tells the reason.
    EXPECT_EQ(service.performCheckIn(CheckInRequest{}, "http://proxy.example:8778", log), std::nullopt);

    auto records = sink.records();
    // Has to be an ASSERT: going on without a record would index into an empty vector.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, kOrchestratorLogger);
    EXPECT_EQ(records[0].level, GetParam().level);
    EXPECT_EQ(records[0].message, GetParam().line);
    EXPECT_EQ(records[0].error, nullptr);  // no trace
}

INSTANTIATE_TEST_SUITE_P(Errors, CheckInApiServiceClassificationTest, ::testing::ValuesIn(classifiedCases()),
                         [](const auto& info) { return info.param.name; });

// Only performCheckIn turns errors into log lines. These two calls let them through with their
// type intact, so their callers must handle them.
TEST(CheckInApiServiceTest, PassesResultsAndErrorsThroughUnchanged) {
    testing::ScriptedCapstanClient failing(http(409, "busy"));
    CheckInApiService service(failing);
    EXPECT_THROW(service.checkIn(CheckInRequest{}), common::HttpClientError);
    EXPECT_THROW(service.bootstrapMonitor(7), common::HttpClientError);
}

// ---------------------------------------------------------------------------------------------
// The whole road: the real client against the fake controller, the log line of each outcome,
// and never the token in any record.

struct RoadCase {
    std::string name;
    std::vector<FakeResponse> answers;
    // Compared only when a line is expected; for the silent rows its value has no effect.
    spdlog::level::level_enum level;
    std::string line;  // empty: no record at all
    bool documentExpected = false;
    // Counts what reached the fake controller, so a repeated request shows up here even when the
    // log line is the same.
    std::size_t expectedRequests = 1;
};

void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

// Lists what the controller answers, in order, and what must come of it. A 503 with Retry-After
// ends as unreachable, but without that header it is an unexpected error that names the status. A
// 401 is tried once more: with a good second answer nothing is logged, with a second 401 the
// check-in fails after two requests. An empty body with status 200 gives no document, yet is no
// failure either.
std::vector<RoadCase> roadCases() {
    return {
        {"Success", {FakeResponse::json(200, kAnswer)}, spdlog::level::info, "", true},
        {"EmptySuccessBody", {FakeResponse::empty(200)}, spdlog::level::info, ""},
        {"SuccessBodyMissingAgent",
         {FakeResponse::json(200, R"({"collector":{"peeringIpV4":"a","peeringIpV6":"b"}})")},
         spdlog::level::err,
         unexpected("HTTP 200 from controller")},
        {"CollectorNotFound",
         {FakeResponse::json(404, R"({"type":"about:blank","title":"Collector not found","status":404})")},
         spdlog::level::warn,
         kMissingCollector},
        {"NotFoundWithABlankAfterTheColon",
         {FakeResponse::json(404, R"({"title": "Collector not found"})")},
         spdlog::level::err,
         unexpected("HTTP 404 from controller")},
        {"ServiceUnavailableWithRetryAfter",
         {FakeResponse::json(503, R"({"title":"Service Unavailable"})").withHeader("Retry-After", "30")},
         spdlog::level::warn,
         "unreachable"},
        {"ServiceUnavailableWithoutRetryAfter",
         {FakeResponse::json(503, R"({"title":"Service Unavailable"})")},
         spdlog::level::err,
         unexpected("HTTP 503 from controller (Service Unavailable)")},
        {"ServerErrorNotJson",
         {FakeResponse::json(500, "<html>oops</html>")},
         spdlog::level::err,
         unexpected("HTTP 500 from controller")},
        {"Forbidden",
         {FakeResponse::json(403, R"({"title":"Forbidden"})")},
         spdlog::level::err,
         unexpected("HTTP 403 from controller (Forbidden)")},
        {"UnauthorizedThenSuccess",
         {FakeResponse::json(401, "{}"), FakeResponse::json(200, kAnswer)},
         spdlog::level::info,
         "",
         true,
         2},
        {"UnauthorizedTwice",
         {FakeResponse::json(401, R"({"title":"Unauthorized"})"),
          FakeResponse::json(401, R"({"title":"Unauthorized"})")},
         spdlog::level::err,
         unexpected("HTTP 401 from controller (Unauthorized)"),
         false,
         2},
    };
}

// Connects the real identity, interceptor, retry and client objects to a fake controller on this
// machine, with a temporary identity file.
class CheckInApiServiceRoadTest : public ::testing::TestWithParam<RoadCase> {
protected:
    CheckInApiServiceRoadTest() {
        properties_.proxy.baseUrl = controller_.baseUrl();
        properties_.identity.file =
            dir_.write("identity.json", std::string(R"({"agent_id":"12345","agent_token":")") + kToken + "\"}")
                .string();
        registrar_.install();
        // The client takes the base URL when it is made, so only now.
        client_ = std::make_unique<HttpCapstanClient>(properties_, interceptor_, retryPolicy_,
                                                      HttpCapstanClient::kConnectTimeout, milliseconds(300));
        // The service works on the client it is given and does not own it, so client_ must live at
        // least as long.
        service_ = std::make_unique<CheckInApiService>(*client_);
    }

    std::optional<CheckInResponse> performCheckIn() {
        return service_->performCheckIn(CheckInRequest{{BgpSessionPayload{"192.0.2.7", BgpSessionState::IDLE, 5}}},
                                        properties_.proxy.baseUrl, log_);
    }

    // Looks for the token both as it stands and inside its Base64 form, since a logged header
    // would reveal it just as well.
    void expectNoSecretLogged() const {
        EXPECT_FALSE(sink_.contains(kToken));
        EXPECT_FALSE(sink_.contains(kBasicValue));
    }

    // Reads the base URL when called, so a test that changes the property gets the line for the
    // new value.
    std::string unreachableLine() const {
        return "Skipping controller check-in because " + properties_.proxy.baseUrl + " is currently unreachable." +
               kRetryNote;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, and the later ones are constructed from earlier ones. identity_ needs properties_,
    // interceptor_ needs identity_, and registrar_ needs both retryPolicy_ and identity_. The
    // paths in properties_ are filled in only by the constructor body, after identity_ has been
    // built.
    testing::CapturingLogSink sink_;
    logging::Logger log_{kOrchestratorLogger};
    testing::TempDir dir_;
    FakeController controller_;
    config::CollectorConfigurationProperties properties_;
    IdentityService identity_{properties_};
    BasicAuthRequestInterceptor interceptor_{identity_};
    CheckInRetryPolicy retryPolicy_;
    CheckInRetryListenerRegistrar registrar_{retryPolicy_, identity_};
    std::unique_ptr<HttpCapstanClient> client_;
    std::unique_ptr<CheckInApiService> service_;
};

TEST_P(CheckInApiServiceRoadTest, LogsTheOutcome) {
    const auto& c = GetParam();
    // Queued before the check-in starts, because the client asks at once and a retry takes the
    // next answer in line.
    for (const auto& answer : c.answers) {
        controller_.enqueue(kCheckInPath, answer);
    }

    auto document = performCheckIn();

    EXPECT_EQ(document.has_value(), c.documentExpected);
    EXPECT_EQ(controller_.requestCount(), c.expectedRequests);
    // An empty line means silence at every level, not just the absence of errors.
    if (c.line.empty()) {
        EXPECT_TRUE(sink_.records().empty());
    } else {
        auto records = sink_.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, c.level);
        // The word "unreachable" in a row stands for the full line, which contains the base URL of
        // the fake controller and so is not known when the table is written.
        EXPECT_EQ(records[0].message, c.line == "unreachable" ? unreachableLine() : c.line);
    }
    expectNoSecretLogged();
}

INSTANTIATE_TEST_SUITE_P(Answers, CheckInApiServiceRoadTest, ::testing::ValuesIn(roadCases()),
                         [](const auto& info) { return info.param.name; });

// A suite of its own for tests without a parameter that need the same set-up. They must not call
// GetParam(), which has no value here.
class CheckInApiServiceTransportTest : public CheckInApiServiceRoadTest {};

TEST_F(CheckInApiServiceTransportTest, ABaseWithoutAListenerIsUnreachableAsConfigured) {
    // The trailing slash must appear in the log line as it was configured, even though a request
    // path follows it.
    properties_.proxy.baseUrl = "http://127.0.0.1:" + std::to_string(FakeController::unusedLoopbackPort()) + "/";
    // A new client is needed because the old one keeps the previous base URL. service_ was made
    // for the client replaced here, so this test makes its own service and does not go through the
    // fixture's performCheckIn().
    client_ = std::make_unique<HttpCapstanClient>(properties_, interceptor_, retryPolicy_);
    CheckInApiService service(*client_);

    EXPECT_EQ(service.performCheckIn(CheckInRequest{}, properties_.proxy.baseUrl, log_), std::nullopt);

    EXPECT_EQ(sink_.messages(spdlog::level::warn), std::vector<std::string>{unreachableLine()});
    EXPECT_EQ(sink_.records().size(), 1u);
    expectNoSecretLogged();
}

TEST_F(CheckInApiServiceTransportTest, AnAnswerThatNeverComesIsUnreachable) {
    FakeResponse hang = FakeResponse::json(200, kAnswer);
    // Far longer than the 300 ms the fixture gives its client, so the client's own limit has to
    // end the wait.
    hang.delay = std::chrono::seconds(20);
    controller_.enqueue(kCheckInPath, hang);

    EXPECT_EQ(performCheckIn(), std::nullopt);

    EXPECT_EQ(sink_.messages(spdlog::level::warn), std::vector<std::string>{unreachableLine()});
    expectNoSecretLogged();
}

// The file is written anew between the two check-ins and the messages differ, so a failed read
// must not be remembered. The colon is refused because Basic credentials are split at the first
// one: "a:b" with a password would be read as user "a".
TEST_F(CheckInApiServiceTransportTest, IdentityFailuresAreUnexpectedWithTheirMessage) {
    dir_.write("identity.json", R"({"agent_token":"t0k-Secret"})");
    EXPECT_EQ(performCheckIn(), std::nullopt);
    dir_.write("identity.json", R"({"agent_id":"a:b","agent_token":"t0k-Secret"})");
    EXPECT_EQ(performCheckIn(), std::nullopt);

    EXPECT_EQ(sink_.messages(spdlog::level::err),
              (std::vector<std::string>{unexpected("agent_id is missing in identity file " + properties_.identity.file),
                                        unexpected("Username must not contain a colon")}));
    // Both failures happen before anything is sent, so the controller must not have seen a
    // request.
    EXPECT_EQ(controller_.requestCount(), 0u);
    expectNoSecretLogged();
}

}  // namespace

}  // namespace halyard::controller
