/*
 * Covers reading a check-in answer with fromJson(), its text form and its equality. Accepted
 * bodies are compared with hand-built responses, rejected ones with a part of the error message;
 * both run from tables through parameterised tests. The expected values start from baseResponse(),
 * which mirrors the kAgent and kCollector texts, so those three have to change together. Error
 * messages and text forms are also checked for not giving away passwords.
 */
#include "controller/CheckInResponse.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <limits>

#include "common/Errors.hpp"
#include "support/CheckInAnswers.hpp"

namespace halyard::controller {

namespace {

const std::string kCollector =
    R"("collector":{"id":2,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true})";
// Gives no privateIpAddress, which is why baseResponse() sets it to nullopt.
const std::string kAgent = R"("agent":{"id":1,"isEnabled":true})";

// An answer with the given monitors array text (or none).
std::string answerWith(const std::string& monitors) {
    // An empty argument leaves the monitors member out altogether; an empty list needs the text
    // []. The argument is pasted in as it stands, so invalid values pass through too.
    return "{" + kAgent + "," + kCollector + (monitors.empty() ? "" : ",\"monitors\":" + monitors) + "}";
}

CheckInResponse baseResponse() {
    CheckInResponse response;
    response.agent = AgentResponse{1, true, std::nullopt};
    response.collector = CollectorResponse{2, 65000, "192.0.2.1", "2001:db8::1", true};
    return response;
}

// A monitor as read from an element that gives only its id, AS number and address.
MonitorResponse minimalMonitor(std::int64_t id, std::int64_t asn, std::string ip) {
    // Disabled and without a password, as those members default when an element leaves them out.
    auto m = testing::monitor(id, std::move(ip), false, std::nullopt);
    m.asn = asn;
    return m;
}

struct AcceptedCase {
    std::string name;
    std::string json;
    CheckInResponse expected;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds each expected response beside its body. Monitors have to be listed in the order of the
// body, because the lists are compared element by element.
std::vector<AcceptedCase> acceptedCases() {
    std::vector<AcceptedCase> cases;

    // Each known member gets a value other than its default, so that one the reader skipped would
    // show; the unknown members extra, x, region and vendor must leave no trace.
    auto full = baseResponse();
    full.agent.privateIpAddress = "10.0.0.5";
    auto m7 = minimalMonitor(7, 65007, "192.0.2.7");
    m7.password = "s3cret";
    m7.isEnabled = true;
    m7.lifecycleStage = MonitorLifecycleStage::INITIALIZING;
    full.monitors = {m7};
    cases.push_back({"EveryMemberAndUnknownOnesAtEveryLevel",
                     R"({"extra":1,"agent":{"id":1,"isEnabled":true,"privateIpAddress":"10.0.0.5","x":[1]},)"
                     R"("collector":{"id":2,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1",)"
                     R"("isEnabled":true,"region":"eu"},"monitors":[{"id":7,"asn":65007,"ipAddress":"192.0.2.7",)"
                     R"("password":"s3cret","isEnabled":true,"lifecycleStage":"INITIALIZING","vendor":{"a":null}}]})",
                     full});

    cases.push_back({"NoMonitorsMemberIsAnEmptyList", answerWith(""), baseResponse()});
    cases.push_back({"EmptyMonitorsArray", answerWith("[]"), baseResponse()});

    // Expected by two cases: absent members and null members both end as 0, false or no value. The
    // peering addresses are still given, since the collector cannot be read without them.
    auto bare = baseResponse();
    bare.agent = AgentResponse{};
    bare.collector = CollectorResponse{0, 0, "192.0.2.1", "2001:db8::1", false};
    cases.push_back({"AbsentMembersTakeDefaults",
                     R"({"agent":{},"collector":{"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1"}})", bare});
    cases.push_back({"NullMembersTakeDefaults",
                     R"({"agent":{"id":null,"isEnabled":null,"privateIpAddress":null},"collector":{"id":null,)"
                     R"("asn":null,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":null}})",
                     bare});

    auto stages = baseResponse();
    // Stage names are matched with their case: initializing in small letters becomes UNKNOWN and
    // not INITIALIZING, and does not fail the read.
    auto lower = minimalMonitor(1, 0, "a");
    lower.lifecycleStage = MonitorLifecycleStage::UNKNOWN;
    auto boot = minimalMonitor(2, 0, "b");
    boot.lifecycleStage = MonitorLifecycleStage::BOOTSTRAPPING;
    // Ids 3 and 4 have no stage at all, from a null and from an absent member, which is not the
    // same as UNKNOWN.
    stages.monitors = {lower, minimalMonitor(3, 0, "c"), minimalMonitor(4, 0, "d"), boot};
    cases.push_back({"LifecycleStages",
                     answerWith(R"([{"id":1,"ipAddress":"a","lifecycleStage":"initializing"},)"
                                R"({"id":3,"ipAddress":"c","lifecycleStage":null},{"id":4,"ipAddress":"d"},)"
                                R"({"id":2,"ipAddress":"b","lifecycleStage":"BOOTSTRAPPING"}])"),
                     stages});

    auto nulls = baseResponse();
    // Null elements keep their places, so the list has three entries. Reading accepts them; it is
    // CheckInMapper that rejects such an entry.
    nulls.monitors = {std::nullopt, minimalMonitor(5, 0, "e"), std::nullopt};
    cases.push_back({"NullElementsStayEmptyEntries", answerWith(R"([null,{"id":5,"ipAddress":"e"},null])"), nulls});

    auto passwords = baseResponse();
    auto empty = minimalMonitor(8, 0, "f");
    // An empty text is a value: it must not collapse into the absent password that null gives.
    empty.password = "";
    passwords.monitors = {empty, minimalMonitor(9, 0, "g")};
    cases.push_back({"EmptyPasswordStaysEmptyNullPasswordIsAbsent",
                     answerWith(R"([{"id":8,"ipAddress":"f","password":""},{"id":9,"ipAddress":"g","password":null}])"),
                     passwords});

    auto numbers = baseResponse();
    // 42.0 and 4.2e1 are both the whole number 42 and are taken as such. The second monitor has
    // the largest id and the smallest AS number that a signed 64-bit integer can hold.
    numbers.monitors = {minimalMonitor(42, 42, "h"), minimalMonitor(std::numeric_limits<std::int64_t>::max(),
                                                                    std::numeric_limits<std::int64_t>::min(), "i")};
    cases.push_back({"WholeNumbersInAnyJsonFormAndTheRangeLimits",
                     answerWith(R"([{"id":42.0,"asn":4.2e1,"ipAddress":"h"},)"
                                R"({"id":9223372036854775807,"asn":-9223372036854775808,"ipAddress":"i"}])"),
                     numbers});
    return cases;
}

class CheckInResponseAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(CheckInResponseAcceptedTest, Reads) {
    EXPECT_EQ(CheckInResponse::fromJson(GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, CheckInResponseAcceptedTest, ::testing::ValuesIn(acceptedCases()),
                         [](const auto& info) { return info.param.name; });

struct RejectedCase {
    std::string name;
    std::string json;
    std::string detail;  // part of the error message
};

void PrintTo(const RejectedCase& c, std::ostream* os) {
    *os << c.name;
}

// Leaves out the monitors and takes the collector's members as raw text, for cases about the
// collector itself.
std::string collectorWith(const std::string& members) {
    return "{" + kAgent + ",\"collector\":{" + members + "}}";
}

// Member errors name a path, with monitors counted from zero: in monitors[1].ipAddress the second
// element is at fault, whereas CheckInMapper's message counts from one. Null reads as missing for
// required members, but monitors has a message of its own, since there an absent member is allowed
// and null is not.
std::vector<RejectedCase> rejectedCases() {
    // Numbers fail at different stages. 1e300 fits a double, so it parses and then falls outside
    // the signed 64-bit range; 4.2e1808 fits no double and already fails as invalid JSON.
    // 9223372036854775808 is one above the 64-bit maximum, and the negative case is one below the
    // minimum. For the nesting case, the answer's object plus 64 arrays make 65 levels.
    return {
        {"NotJson", "{\"agent\":", "invalid JSON"},
        {"Blank", "  ", "invalid JSON"},
        {"TrailingGarbage", answerWith("") + "x", "invalid JSON"},
        {"IllFormedUtf8", "{\"agent\":{\"privateIpAddress\":\"\xff\"}}", "invalid JSON"},
        {"NestedSixtyFiveDeep",
         "{\"x\":" + std::string(64, '[') + std::string(64, ']') + "," + kAgent + "," + kCollector + "}",
         "Invalid check-in response: nested deeper than 64 levels"},
        {"NulAfterTheAnswer", answerWith("") + std::string(1, '\0') + "x",
         "Invalid check-in response: invalid JSON: the text holds a NUL character"},
        {"Array", "[]", "expected a JSON object"},
        {"Null", "null", "expected a JSON object"},
        {"AgentAbsent", "{" + kCollector + "}", "agent is missing"},
        {"AgentNull", "{\"agent\":null," + kCollector + "}", "agent is missing"},
        {"AgentNotAnObject", "{\"agent\":[]," + kCollector + "}", "agent is not an object"},
        {"CollectorAbsent", "{" + kAgent + "}", "collector is missing"},
        {"CollectorNull", "{" + kAgent + ",\"collector\":null}", "collector is missing"},
        {"CollectorNotAnObject", "{" + kAgent + ",\"collector\":\"c\"}", "collector is not an object"},
        {"MonitorsNull", answerWith("null"), "monitors is null"},
        {"MonitorsNotAnArray", answerWith("{}"), "monitors is not an array"},
        {"MonitorElementNotAnObject", answerWith("[1]"), "monitors[0] is not an object"},
        {"PeeringIpV4Absent", collectorWith(R"("peeringIpV6":"::1")"), "collector.peeringIpV4 is missing"},
        {"PeeringIpV4Null", collectorWith(R"("peeringIpV4":null,"peeringIpV6":"::1")"),
         "collector.peeringIpV4 is missing"},
        {"PeeringIpV6Absent", collectorWith(R"("peeringIpV4":"192.0.2.1")"), "collector.peeringIpV6 is missing"},
        {"MonitorIpAbsent", answerWith(R"([{"id":1}])"), "monitors[0].ipAddress is missing"},
        {"MonitorIpNull", answerWith(R"([{"id":1,"ipAddress":"a"},{"ipAddress":null}])"),
         "monitors[1].ipAddress is missing"},
        {"MonitorIpNotText", answerWith(R"([{"ipAddress":17}])"), "monitors[0].ipAddress is not a string"},
        {"Fraction", answerWith(R"([{"id":4.5,"ipAddress":"a"}])"), "monitors[0].id is not a whole number"},
        {"NumberAsString", answerWith(R"([{"asn":"65001","ipAddress":"a"}])"), "monitors[0].asn is not a number"},
        {"AboveInt64", answerWith(R"([{"id":9223372036854775808,"ipAddress":"a"}])"),
         "monitors[0].id is outside the signed 64-bit range"},
        {"BelowInt64", answerWith(R"([{"id":-9223372036854775809,"ipAddress":"a"}])"),
         "monitors[0].id is outside the signed 64-bit range"},
        {"HugeExponent", "{\"agent\":{\"id\":1e300}," + kCollector + "}",
         "agent.id is outside the signed 64-bit range"},
        {"NumberBeyondAnyDouble", "{\"agent\":{\"id\":4.2e1808}," + kCollector + "}", "invalid JSON: number overflow"},
        {"IdBoolean", "{\"agent\":{\"id\":true}," + kCollector + "}", "agent.id is not a number"},
        {"EnabledAsString", "{\"agent\":{\"isEnabled\":\"true\"}," + kCollector + "}",
         "agent.isEnabled is not a boolean"},
        {"EnabledAsNumber", collectorWith(R"("peeringIpV4":"a","peeringIpV6":"b","isEnabled":1)"),
         "collector.isEnabled is not a boolean"},
        {"StageNotText", answerWith(R"([{"ipAddress":"a","lifecycleStage":3}])"),
         "monitors[0].lifecycleStage is not a string"},
        {"PasswordNotText", answerWith(R"([{"ipAddress":"a","password":123456}])"),
         "monitors[0].password is not a string"},
    };
}

class CheckInResponseRejectedTest : public ::testing::TestWithParam<RejectedCase> {};

// Only InvalidArgumentError counts as a proper rejection; another exception type passes the
// handler by and fails the test.
TEST_P(CheckInResponseRejectedTest, CannotBeRead) {
    try {
        CheckInResponse::fromJson(GetParam().json);
        FAIL() << "read an answer that must be rejected";
    } catch (const common::InvalidArgumentError& error) {
        // The common prefix is checked for each case, so detail can hold just the distinctive
        // part.
        EXPECT_THAT(error.what(), ::testing::StartsWith("Invalid check-in response: "));
        EXPECT_THAT(error.what(), ::testing::HasSubstr(GetParam().detail));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CheckInResponseRejectedTest, ::testing::ValuesIn(rejectedCases()),
                         [](const auto& info) { return info.param.name; });

// Takes two parser failures whose messages could carry input text: an unfinished string and an
// overflowing number. An answer may hold passwords, so its text must not turn up in an error.
TEST(CheckInResponseTest, ParseErrorsNeverQuoteTheAnswerText) {
    // An answer cut off inside a password: the parser's "last read" would quote it.
    std::string cut =
        answerWith("").substr(0, answerWith("").size() - 1) + R"(,"monitors":[{"ipAddress":"a","password":"hunter2)";
    // The cut text is a complete answer without its closing brace, followed by a monitors member
    // that ends inside the password.
    try {
        CheckInResponse::fromJson(cut);
        FAIL();
    } catch (const common::InvalidArgumentError& error) {
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("hunter2")));
        // The library's position text and its exception tag would show that its own message had
        // been passed on unchanged.
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("column")));
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("json.exception")));
    }
    // A number beyond any double: the parser's own message quotes it.
    try {
        // The same digits stand before and after the e, so one search finds either part.
        CheckInResponse::fromJson(answerWith(R"([{"ipAddress":"a","asn":31337e31337}])"));
        FAIL();
    } catch (const common::InvalidArgumentError& error) {
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("31337")));
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("json.exception")));
    }
}

TEST(CheckInResponseTest, TextFormsMaskThePassword) {
    auto response = baseResponse();
    auto m = minimalMonitor(7, 65007, "192.0.2.7");
    m.password = "s3cret";
    m.isEnabled = true;
    m.lifecycleStage = MonitorLifecycleStage::ENABLED;
    response.monitors = {m, std::nullopt, minimalMonitor(8, 1, "x")};
    // A set password prints as asterisks and an absent one as null, so the text still tells
    // whether there is one. An empty entry prints as null in its place in the list.
    EXPECT_EQ(response.toString(),
              "CheckInResponse(agent=AgentResponse(id=1, isEnabled=true, privateIpAddress=null), "
              "collector=CollectorResponse(id=2, asn=65000, peeringIpV4=192.0.2.1, peeringIpV6=2001:db8::1, "
              "isEnabled=true), monitors=[MonitorResponse(id=7, asn=65007, ipAddress=192.0.2.7, password=******, "
              "isEnabled=true, lifecycleStage=ENABLED), null, MonitorResponse(id=8, asn=1, ipAddress=x, "
              "password=null, isEnabled=false, lifecycleStage=null)])");
    // Six and nine characters long, the two passwords give the same text, so the mask does not
    // reveal the length either.
    auto other = m;
    other.password = "different";
    EXPECT_EQ(m.toString(), other.toString());
}

TEST(CheckInResponseTest, EqualityCoversEveryField) {
    auto a = minimalMonitor(7, 1, "x");
    auto b = a;
    // UNKNOWN against no stage at all, and below an empty password against none: close pairs that
    // equality has to keep apart.
    b.lifecycleStage = MonitorLifecycleStage::UNKNOWN;
    auto c = a;
    c.password = "";
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a, minimalMonitor(7, 1, "x"));
    EXPECT_EQ(baseResponse(), baseResponse());
}

}  // namespace

}  // namespace halyard::controller
