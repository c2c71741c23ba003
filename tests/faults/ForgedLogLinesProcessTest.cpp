// Cycles of the built binary in which outside text that holds line breaks and log-line look-alikes
// reaches a log record: the title of a controller's error answer, a monitor address from the
// check-in answer, birdc's answer to the configuration check, unreadable state files. Every line
// of the log files is still one that the log output laid out itself, even when the text holds
// bytes that are not UTF-8 or the separators and bidirectional controls that viewers break or
// reorder lines at; the files stay UTF-8; and the text of a state file that cannot be read is
// never quoted.
#include <signal.h>

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Regex.hpp"
#include "common/Text.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kCheckInPath = "/control/bgp/check-in";
// What a peer would write to pass for a record of ours.
constexpr const char* kForged =
    "2024-01-01T00:00:00.000Z ERROR 1 --- [           main] h.a.HalyardApplication                   : FORGED";

// The lines of `log` that the log output did not lay out: a record line starts with the time
// stamp, the level, the process id and "--- ["; a record with an error is followed by an empty
// line, a trace ("Type: message", then frame lines "    at " and "Caused by: " lines) and one
// more empty line.
std::vector<std::string> foreignLines(const std::string& log) {
    static const common::Regex record(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) (ERROR| WARN| INFO) \d+ --- \[.{15}\] .{40} : )");
    static const common::Regex traceStart(R"(^[A-Za-z_][A-Za-z0-9_]*(: |$))");
    enum class Expect { RECORD_OR_EMPTY, TRACE_START, TRACE_OR_END };
    std::vector<std::string> foreign;
    Expect expect = Expect::RECORD_OR_EMPTY;
    bool afterRecord = false;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        switch (expect) {
            case Expect::RECORD_OR_EMPTY:
                if (record.search(line)) {
                    afterRecord = true;
                } else if (line.empty() && afterRecord) {
                    expect = Expect::TRACE_START;
                } else {
                    foreign.push_back(line);
                }
                break;
            case Expect::TRACE_START:
                if (!traceStart.search(line)) {
                    foreign.push_back(line);
                }
                expect = Expect::TRACE_OR_END;
                break;
            case Expect::TRACE_OR_END:
                if (line.empty()) {
                    expect = Expect::RECORD_OR_EMPTY;
                    afterRecord = false;
                } else if (!line.starts_with("Caused by: ") && !line.starts_with("    at ")) {
                    foreign.push_back(line);
                }
                break;
        }
    }
    return foreign;
}

std::string escapedForged() {
    return std::string("\\n") + kForged;
}

struct OutsideText {
    const char* name;
    std::function<void(HalyardSandbox&, FakeController&)> arrange;
    // A text of the line that every cycle logs on this path.
    std::string line;
    // What the log holds in place of the outside text.
    std::string written;
};
void PrintTo(const OutsideText& text, std::ostream* os) {
    *os << text.name;
}

const OutsideText kTexts[] = {
    {"ErrorAnswerTitle",
     [](HalyardSandbox&, FakeController& controller) {
         // Read raw from the body: a line break here is a real one, not an escape sequence.
         controller.setDefaultResponse(
             kCheckInPath,
             FakeResponse::json(401, std::string(R"({"title":"Bad credentials)") + "\n" + kForged + "\r\n\x1b[2J\"}"));
     },
     "Skipping controller check-in because an unexpected error occurred: HTTP 401 from controller (Bad credentials",
     "(Bad credentials" + escapedForged() + "\\r\\n\\u001b[2J)"},
    {"ErrorAnswerTitleNotUtf8",
     [](HalyardSandbox&, FakeController& controller) {
         // Bytes that are no UTF-8 (0xff, an overlong "/"), U+2028 and U+202E (right-to-left override).
         controller.setDefaultResponse(
             kCheckInPath, FakeResponse::json(401, std::string("{\"title\":\"Bad\xff\xfe\xe2\x80\xa8") + kForged +
                                                       "\xe2\x80\xae\xc0\xaf\"}"));
     },
     "Skipping controller check-in because an unexpected error occurred: HTTP 401 from controller (Bad\\xff",
     std::string("(Bad\\xff\\xfe\\u2028") + kForged + "\\u202e\\xc0\\xaf)"},
    {"MonitorAddress",
     [](HalyardSandbox& sandbox, FakeController& controller) {
         // An address that is no IP literal or host name is never rendered, but a second entry
         // under a rendered monitor's id still brings one to the bootstrap line.
         auto answer = standardCheckInAnswer();
         answer.replace(answer.find(R"("monitors": [)"), 13,
                        std::string(R"("monitors": [{"id": 5, "asn": 65005, "ipAddress": "192.0.2.50\n)") + kForged +
                            R"(", "isEnabled": true, "lifecycleStage": "INITIALIZING"},)");
         controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, answer));
         sandbox.markServiceRunning("bird");
     },
     "Skipping bootstrap for initializing monitor without established BGP session. monitorId=5 monitorIpAddress=",
     "monitorIpAddress=192.0.2.50" + escapedForged()},
    {"ConfigurationCheckOutput",
     [](HalyardSandbox& sandbox, FakeController&) {
         sandbox.markServiceRunning("bird");
         sandbox.installBirdc(std::string("case \"$*\" in\n"
                                          "  *\"configure check\") printf 'bird.conf:27:5 syntax error\\n") +
                              kForged +
                              "\\n' >&2; exit 1 ;;\n"
                              "  *) echo ok ;;\n"
                              "esac\n");
     },
     "BIRD service configuration validation failed; skipping config load. details=bird.conf:27:5 syntax error",
     "details=bird.conf:27:5 syntax error" + escapedForged()},
    {"ConfigurationCheckOutputNotUtf8",
     [](HalyardSandbox& sandbox, FakeController&) {
         sandbox.markServiceRunning("bird");
         // U+2029, U+2066 (left-to-right isolate) and a byte 0xff, which the command runner
         // already reads as U+FFFD.
         sandbox.installBirdc(
             std::string("case \"$*\" in\n"
                         "  *\"configure check\") printf 'bird.conf:27:5 syntax error\\342\\200\\251") +
             kForged +
             "\\342\\201\\246\\377\\n' >&2; exit 1 ;;\n"
             "  *) echo ok ;;\n"
             "esac\n");
     },
     "BIRD service configuration validation failed; skipping config load. details=bird.conf:27:5 syntax error",
     std::string("details=bird.conf:27:5 syntax error\\u2029") + kForged + "\\u2066\xef\xbf\xbd"},
};

class ForgedLogLinesProcessTest : public ::testing::TestWithParam<OutsideText> {};

TEST_P(ForgedLogLinesProcessTest, OutsideTextAddsNoLineToTheLog) {
    FakeController controller;
    controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    sandbox.writeIdentity();
    GetParam().arrange(sandbox, controller);

    auto halyard = sandbox.start();
    const bool twice = sandbox.waitForLog(GetParam().line, 10s, 2);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(twice) << log;
    EXPECT_THAT(log, HasSubstr(GetParam().written));
    EXPECT_THAT(foreignLines(log), IsEmpty()) << log;
    EXPECT_TRUE(common::isValidUtf8(log)) << log;
    const auto warnings = TempDir::read(sandbox.logDir() / "vn-bgp-halyard.warn");
    EXPECT_THAT(foreignLines(warnings), IsEmpty());
    EXPECT_TRUE(common::isValidUtf8(warnings)) << warnings;
}

INSTANTIATE_TEST_SUITE_P(Paths, ForgedLogLinesProcessTest, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForgedLogLinesProcessTest, UnreadableStateFilesAreNotQuoted) {
    constexpr const char* kMarker = "state-secret-Hq27";
    FakeController controller;
    controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    sandbox.writeIdentity();
    // Cut inside a string, and a bare word: the parser's excerpt of what it last read would hold
    // the marker.
    sandbox.dir().write("state/runtime-config-applied-state.json", std::string(R"([ {"target" : ")") + kMarker);
    sandbox.dir().write("state/monitor-bgp-session-snapshot.json", std::string("[ ") + kMarker + " ]");
    sandbox.markServiceRunning("bird");
    sandbox.writeProtocolListing(protocolListingForMonitor5());

    auto halyard = sandbox.start();
    const bool logged = sandbox.waitForLog("Invalid runtime config applied state: invalid JSON: ", 10s) &&
                        sandbox.waitForLog("Invalid monitor BGP session snapshot: invalid JSON: ", 10s);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(logged) << log;
    EXPECT_THAT(log, Not(HasSubstr("last read"))) << log;
    EXPECT_THAT(sandbox.leakedSecrets({kMarker, std::string(kMarker).substr(0, 8)}), IsEmpty()) << log;
}

}  // namespace
}  // namespace halyard::testing
