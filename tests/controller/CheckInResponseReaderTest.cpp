/*
 * Compares two ways of reading a check-in answer: a direct reader, which returns nothing for text
 * it does not handle, and a tree reader, which serves as the reference for results and errors. The
 * public fromJson() has to give the tree reader's outcome for each body, whichever path it takes.
 * To compare failures as well as answers, outcomeOf() turns a call into an Outcome value holding
 * either. The bodies come from a table of named cases, built with small text helpers, and from
 * cutting one full answer at each length.
 */
#include "controller/CheckInResponseReader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "controller/CheckInResponse.hpp"

namespace halyard::controller {

namespace {

// What a reader made of a body: the answer, or the type and message of what it threw.
struct Outcome {
    // Set only on success; errorType and message are then empty, so an answer never equals a
    // failure.
    std::optional<CheckInResponse> response;
    std::string errorType;
    std::string message;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.response) {
        return os << o.response->toString();
    }
    return os << o.errorType << ": " << o.message;
}

// Calls read once and captures its result or its exception. Only types derived from std::exception
// are caught; another type would escape and fail the test.
template <typename Read>
Outcome outcomeOf(Read read) {
    try {
        return {read(), "", ""};
    } catch (const std::exception& error) {
        // The exception is caught by reference, so typeid gives the thrown type and not
        // std::exception. The spelling of the name depends on the compiler, which does no harm, as
        // names are compared only within one run.
        return {std::nullopt, typeid(error).name(), error.what()};
    }
}

Outcome treeOutcome(const std::string& body) {
    return outcomeOf([&] { return detail::readCheckInResponseTree(body); });
}

Outcome publicOutcome(const std::string& body) {
    return outcomeOf([&] { return CheckInResponse::fromJson(body); });
}

// A bare member without surrounding braces, so cases can leave it out, repeat it or place others
// around it.
const std::string kAgent = R"("agent":{"id":1,"isEnabled":true,"privateIpAddress":"10.0.0.5"})";
const std::string kCollector =
    R"("collector":{"id":2,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true})";

// The monitors text is pasted in raw, neither checked nor escaped, which lets cases pass null, an
// object or broken JSON. It comes last, after a valid agent and collector, so a failure stems from
// the monitors text.
std::string withMonitors(const std::string& monitors) {
    return "{" + kAgent + "," + kCollector + ",\"monitors\":" + monitors + "}";
}

// Wraps the members in a single monitor object, which sits at nesting level three: answer,
// monitors array, monitor.
std::string withMonitor(const std::string& members) {
    return withMonitors("[{" + members + "}]");
}

// Gives depth arrays inside one another, so 2 gives [[]]. Added to the answer's own object, 63
// reach the limit of 64 levels and 64 exceed it; inside a monitor, which is already three levels
// deep, 61 reach it.
std::string deepArray(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// One body with its expectation. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits or underscores.
struct Case {
    std::string name;
    std::string body;
    // True if the direct reader must return an answer, false if it must return nothing, be it
    // because the tree reader takes over or because the body is invalid.
    bool direct;  // the usual shapes must not cost the tree
};

// Shows just the name in GoogleTest's output; some bodies are more than 100,000 characters long.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The comments inside mark three groups. The flag does not tell the second from the third, as it
// is false for valid bodies left to the tree and for invalid ones; only the tree reader's outcome
// does. BracketsInStrings stands among the rejected bodies but is read directly, as a counterpart
// to the nesting cases. A change that widens or narrows what the direct reader takes has to change
// the flags here too.
std::vector<Case> cases() {
    // 9007199254740992 is 2 to the power of 53, up to which a double holds each whole number
    // exactly; 9007199254740994.0 lies beyond it and is rejected, although it is whole. 1e-400
    // underflows a double and 1e-300 does not, so only the latter is read directly.
    // DuplicateMonitorsLastWins cuts the closing brace off a complete answer and appends a second
    // monitors member. In SyntaxErrorAfterAValidationError the agent is of the wrong kind before
    // the stray comma comes, so a reader that reports the first problem it meets could differ from
    // the tree reader.
    return {
        // Read by the direct reader.
        {"EveryMember",
         withMonitor(R"("id":7,"asn":65007,"ipAddress":"192.0.2.7","password":"s3cret","isEnabled":true,)"
                     R"("lifecycleStage":"INITIALIZING")"),
         true},
        {"NoMonitors", "{" + kAgent + "," + kCollector + "}", true},
        {"EmptyObjectsAndArrays", R"({"agent":{},"collector":{"peeringIpV4":"","peeringIpV6":""},"monitors":[]})",
         true},
        {"WhiteSpaceEverywhere",
         " \t\r\n{ \"agent\" : { \"id\" : 1 , \"isEnabled\" : false } ,\n\"collector\"\t:{\"peeringIpV4\" : \"a\" ,"
         "\"peeringIpV6\":\"b\"} , \"monitors\" : [ null , { \"ipAddress\" : \"c\" , \"id\" : -3 } ] } \n",
         true},
        {"NullsAreDefaults",
         R"({"agent":{"id":null,"isEnabled":null,"privateIpAddress":null},"collector":{"id":null,"asn":null,)"
         R"("peeringIpV4":"a","peeringIpV6":"b","isEnabled":null},"monitors":[null,{"id":null,"asn":null,)"
         R"("ipAddress":"c","password":null,"isEnabled":null,"lifecycleStage":null},null]})",
         true},
        {"UnknownMembersOfEveryShape",
         R"({"x":{"y":[1,-2.5e-3,"s\"",true,false,null,{},[],{"z":{"w":[[]]}}]},"agent":{"q":[0.5]},)"
         R"("collector":{"peeringIpV4":"a","peeringIpV6":"b","r":1E+9},"monitors":[{"ipAddress":"c","v":-0.0}]})",
         true},
        {"RangeLimits", withMonitor(R"("id":9223372036854775807,"asn":-9223372036854775808,"ipAddress":"a")"), true},
        {"ZeroAndNegativeZero", withMonitor(R"("id":0,"asn":-0,"ipAddress":"a")"), true},
        {"Escapes", withMonitor(R"("ipAddress":"\"\\\/\b\f\n\r\t","password":"a\u0000b\u00e9\u20AC\uFFFF")"), true},
        {"SurrogatePair", withMonitor(R"("ipAddress":"\ud83d\ude00","password":"\uD834\uDD1E")"), true},
        {"RawUtf8",
         withMonitor("\"ipAddress\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\x9f\xbf\xf4\x8f\xbf\xbf\x7f\""), true},
        {"EscapedMemberNames", withMonitor(R"("\u0069d":5,"ip\u0041ddress":"a","isEnabl\u0065d":true)"), true},
        {"LifecycleStages",
         withMonitors(R"([{"ipAddress":"a","lifecycleStage":"initializing"},{"ipAddress":"b","lifecycleStage":""},)"
                      R"({"ipAddress":"c","lifecycleStage":"BOOTSTRAPPING"}])"),
         true},
        // The answer's object and 63 arrays: the deepest nesting read.
        {"NestedSixtyFourDeep", "{\"deep\":" + deepArray(63) + "," + kAgent + "," + kCollector + "}", true},
        {"NestedSixtyFourDeepInAMonitor", withMonitor("\"ipAddress\":\"a\",\"x\":" + deepArray(61)), true},
        {"TinyFractionInAnUnknownMember", "{\"x\":1e-300," + kAgent + "," + kCollector + "}", true},
        {"LongIntegerInAnUnknownMember", "{\"x\":123456789012345678901234567890," + kAgent + "," + kCollector + "}",
         true},

        // Read, but left to the tree.
        {"WholeNumberAsFraction", withMonitor(R"("id":42.0,"asn":4.2e1,"ipAddress":"a")"), false},
        {"WholeNumberAtTheExactLimit", withMonitor(R"("id":9007199254740992.0,"ipAddress":"a")"), false},
        {"DuplicateMemberLastWins", withMonitor(R"("id":"x","id":5,"ipAddress":"a","ipAddress":"b")"), false},
        {"DuplicateRecordLastWins", "{\"agent\":5," + kAgent + "," + kCollector + "}", false},
        {"DuplicateMonitorsLastWins",
         withMonitors("null").substr(0, withMonitors("null").size() - 1) + R"(,"monitors":[{"ipAddress":"a"}]})",
         false},
        {"UnderflowInAnUnknownMember", "{\"x\":1e-400," + kAgent + "," + kCollector + "}", false},
        {"ByteOrderMark", "\xef\xbb\xbf{" + kAgent + "," + kCollector + "}", false},

        // Rejected: the tree reader's error, whatever the direct reader saw first.
        {"Empty", "", false},
        {"Blank", " \n", false},
        {"NotAnObject", "[1]", false},
        {"NullDocument", "null", false},
        {"Truncated", withMonitor(R"("ipAddress":"a","password":"hunter2)"), false},
        {"TrailingGarbage", "{" + kAgent + "," + kCollector + "}x", false},
        {"TrailingComma", "{" + kAgent + "," + kCollector + ",}", false},
        {"TrailingCommaInArray", withMonitors(R"([{"ipAddress":"a"},])"), false},
        {"MissingColon", "{\"agent\"{}}", false},
        {"LeadingZero", withMonitor(R"("id":01,"ipAddress":"a")"), false},
        {"BareMinus", withMonitor(R"("id":-,"ipAddress":"a")"), false},
        {"DotWithoutDigits", "{\"x\":1.," + kAgent + "," + kCollector + "}", false},
        {"LiteralRunOn", withMonitor(R"("isEnabled":truex,"ipAddress":"a")"), false},
        {"NullRunOn", withMonitors("[nullnull]"), false},
        {"CutLiteral", withMonitor(R"("isEnabled":tru)"), false},
        {"UnknownEscape", withMonitor(R"("ipAddress":"\x")"), false},
        {"ShortUnicodeEscape", withMonitor(R"("ipAddress":"\u12")"), false},
        {"LoneHighSurrogate", withMonitor(R"("ipAddress":"\ud83d")"), false},
        {"HighSurrogateWithoutLow", withMonitor(R"("ipAddress":"\ud83d\u0041")"), false},
        {"LoneLowSurrogate", withMonitor(R"("ipAddress":"\ude00")"), false},
        {"ControlCharacter", withMonitor("\"ipAddress\":\"a\tb\""), false},
        {"OverlongUtf8", withMonitor("\"ipAddress\":\"\xc0\x80\""), false},
        {"EncodedSurrogate", withMonitor("\"ipAddress\":\"\xed\xa0\x80\""), false},
        {"BeyondUnicode", withMonitor("\"ipAddress\":\"\xf4\x90\x80\x80\""), false},
        {"StrayContinuationByte", "{\"x\":\"\x80\"," + kAgent + "," + kCollector + "}", false},
        {"CutUtf8", withMonitor("\"ipAddress\":\"\xe2\x82\""), false},
        {"InvalidUtf8InAMemberName", "{\"\xff\":1," + kAgent + "," + kCollector + "}", false},
        {"NumberBeyondAnyDoubleInAnUnknownMember", "{\"x\":1e400," + kAgent + "," + kCollector + "}", false},
        {"SyntaxErrorAfterAValidationError", "{\"agent\":[]," + kCollector + ",}", false},
        {"NestedSixtyFiveDeep", "{\"deep\":" + deepArray(64) + "," + kAgent + "," + kCollector + "}", false},
        {"NestedSixtyFiveDeepInAMonitor", withMonitor("\"ipAddress\":\"a\",\"x\":[" + deepArray(61) + "]"), false},
        {"NestedSixtyFiveDeepByAnEmptyObject",
         "{\"deep\":" + std::string(63, '[') + "{}" + std::string(63, ']') + "," + kAgent + "," + kCollector + "}",
         false},
        {"DeepNestingInAnUnknownMember", "{\"deep\":" + deepArray(100'000) + "," + kAgent + "," + kCollector + "}",
         false},
        // Brackets in strings, escaped quotation marks included, are no nesting.
        {"BracketsInStrings", "{\"deep\":[\"\\\"" + std::string(100, '[') + "\"]," + kAgent + "," + kCollector + "}",
         true},
        // The parser would take the NUL for the end of the answer.
        {"NulAfterTheAnswer", "{" + kAgent + "," + kCollector + "}" + std::string(1, '\0') + "]]junk", false},
        {"NulInAString", withMonitor("\"ipAddress\":\"a" + std::string(1, '\0') + "\""), false},
        {"DeepNestingNeverClosed", "{\"deep\":" + std::string(100'000, '['), false},
        {"MismatchedBrackets", "{\"x\":[1}," + kAgent + "," + kCollector + "}", false},
        {"AgentMissing", "{" + kCollector + "}", false},
        {"AgentNull", "{\"agent\":null," + kCollector + "}", false},
        {"AgentNotAnObject", "{\"agent\":[]," + kCollector + "}", false},
        {"CollectorMissing", "{" + kAgent + "}", false},
        {"PeeringIpV6Missing", "{" + kAgent + R"(,"collector":{"peeringIpV4":"a"}})", false},
        {"PeeringIpV4Null", "{" + kAgent + R"(,"collector":{"peeringIpV4":null,"peeringIpV6":"b"}})", false},
        {"MonitorsNull", withMonitors("null"), false},
        {"MonitorsNotAnArray", withMonitors("{}"), false},
        {"MonitorNotAnObject", withMonitors(R"([{"ipAddress":"a"},"b"])"), false},
        {"MonitorIpMissing", withMonitors(R"([{"ipAddress":"a"},{"id":1}])"), false},
        {"MonitorIpNotText", withMonitor(R"("ipAddress":1)"), false},
        {"Fraction", withMonitor(R"("id":4.5,"ipAddress":"a")"), false},
        {"NumberAsText", withMonitor(R"("asn":"65001","ipAddress":"a")"), false},
        {"AboveInt64", withMonitor(R"("id":9223372036854775808,"ipAddress":"a")"), false},
        {"BelowInt64", withMonitor(R"("id":-9223372036854775809,"ipAddress":"a")"), false},
        {"TwentyDigits", withMonitor(R"("id":12345678901234567890,"ipAddress":"a")"), false},
        {"FloatBeyondTheExactLimit", withMonitor(R"("id":9007199254740994.0,"ipAddress":"a")"), false},
        {"BooleanAsNumber", withMonitor(R"("isEnabled":1,"ipAddress":"a")"), false},
        {"IdAsBoolean", withMonitor(R"("id":true,"ipAddress":"a")"), false},
        {"StageNotText", withMonitor(R"("lifecycleStage":3,"ipAddress":"a")"), false},
        {"PasswordNotText", withMonitor(R"("password":[],"ipAddress":"a")"), false},
        {"PrivateIpNotText", "{\"agent\":{\"privateIpAddress\":1}," + kCollector + "}", false},
    };
}

class CheckInResponseReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckInResponseReaderTest, AgreesWithTheTreeReader) {
    const auto& body = GetParam().body;
    // Holds for each case, with or without a direct answer, and so covers the hand-over from one
    // reader to the other.
    EXPECT_EQ(publicOutcome(body), treeOutcome(body));
    auto direct = detail::readCheckInResponseDirectly(body);
    // Without this check a direct reader that declined everything would pass, since the tree
    // reader would still give the right answers.
    EXPECT_EQ(direct.has_value(), GetParam().direct);
    if (direct) {
        // The empty error strings make this fail too if the tree reader rejects what the direct
        // one accepted.
        EXPECT_EQ((Outcome{direct, "", ""}), treeOutcome(body));
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, CheckInResponseReaderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Every cut of a full answer fails, and fails as the tree reader makes it fail.
TEST(CheckInResponseReaderCutTest, EveryPrefixAgreesWithTheTreeReader) {
    // Holds escapes, a fraction with an exponent, literals and nested containers, so cuts land in
    // the middle of many kinds of token.
    const std::string body =
        withMonitors(R"([{"id":7,"asn":65007,"ipAddress":"192.0.2.7","password":"p\u00e9\"w","isEnabled":true,)"
                     R"("lifecycleStage":"ENABLED","x":{"y":[1.5e3,null,false]}},null])");
    // Shows that the whole body is read directly, so a refusal below is due to the cut.
    ASSERT_TRUE(detail::readCheckInResponseDirectly(body));
    // Starts at the empty text and stops one character short of the full body.
    for (std::size_t length = 0; length < body.size(); ++length) {
        const std::string cut = body.substr(0, length);
        ASSERT_EQ(publicOutcome(cut), treeOutcome(cut)) << "cut at " << length;
        ASSERT_FALSE(detail::readCheckInResponseDirectly(cut)) << "cut at " << length;
    }
}

}  // namespace

}  // namespace halyard::controller
