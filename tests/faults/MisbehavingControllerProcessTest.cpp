// The built binary against controllers that misbehave on the wire: each cycle logs the check-in
// line that its case calls for, the memory stays bounded, the next cycle starts at its tick, and
// the log files never show the token, its Basic value or a password.
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"
#include "support/RawSocketServer.hpp"

namespace halyard::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Connection = RawSocketServer::Connection;

constexpr const char* kCycleStart = "BIRD service (bird) is not active; reporting empty BGP sessions";
// Generous against the few MiB a cycle needs; the unbounded client took gigabytes here.
constexpr long kMemoryGrowthBoundKib = 100 * 1024;

std::string unreachableLine(const std::string& baseUrl) {
    return "Skipping controller check-in because " + baseUrl +
           " is currently unreachable. The manager will retry on the next scheduled run.";
}
const std::string kUnreadable200Line =
    "Skipping controller check-in because an unexpected error occurred: HTTP 200 from controller. The manager "
    "will retry on the next scheduled run.";

// The start of an answer that carries the passwords, so that a reader quoting what it got
// would show them.
std::string answerPrefixWithPasswords() {
    return std::string(R"({"monitors":[{"id":5,"password":")") + HalyardSandbox::kPassword5 +
           R"("},{"id":6,"password":")" + HalyardSandbox::kPassword6 + R"("}],"junk":")";
}

std::string garbage(std::size_t size) {
    std::mt19937 random(13);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

std::string http200Head(std::optional<std::size_t> contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
           (contentLength ? "Content-Length: " + std::to_string(*contentLength) + "\r\n" : std::string()) + "\r\n";
}

// A running peer and the base URL that reaches it.
struct Peer {
    std::shared_ptr<void> server;
    std::string baseUrl;
};

Peer rawPeer(RawSocketServer::Handler handler) {
    auto server = std::make_shared<RawSocketServer>(std::move(handler));
    return Peer{server, server->baseUrl()};
}

struct ControllerFault {
    const char* name;
    std::function<Peer()> peer;
    // The check-in line of every cycle, given the base URL.
    std::function<std::string(const std::string&)> line;
    const char* level;
};
void PrintTo(const ControllerFault& fault, std::ostream* os) {
    *os << fault.name;
}

const ControllerFault kFaults[] = {
    {"ResetsEveryConnection",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.reset();
         });
     },
     unreachableLine, " WARN "},
    // The status line, or part of the headers, and then the end: no answer was received.
    {"AnswersOnlyAStatusLineAndCloses",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send("HTTP/1.1 200 OK\r\n");
         });
     },
     unreachableLine, " WARN "},
    {"ClosesWithinAHeaderLine",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/js");
         });
     },
     unreachableLine, " WARN "},
    {"AnswersTenMegabytesOfGarbage",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send(garbage(10'000'000));
         });
     },
     unreachableLine, " WARN "},
    {"AnswersStatus200WithTenMegabytesOfGarbage",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             const auto body = answerPrefixWithPasswords() + garbage(10'000'000);
             connection.send(http200Head(body.size()) + body);
         });
     },
     [](const std::string&) { return kUnreadable200Line; }, "ERROR"},
    {"AnswersStatus200WithABodyWithoutEnd",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send(http200Head(std::nullopt) + answerPrefixWithPasswords());
             const auto chunk = garbage(1 << 20);
             while (connection.send(chunk)) {
             }
         });
     },
     [](const std::string&) { return kUnreadable200Line; }, "ERROR"},
    // The status and headers arrive, then the connection ends before the body does: an answer
    // with that status whose body could not be read, not an unreachable controller.
    {"AnswersStatus500AndClosesBeforeTheContentLength",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send(
                 "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                 "Content-Length: 5000\r\n\r\n{\"title\":\"Broken\"");
         });
     },
     [](const std::string&) {
         return std::string(
             "Skipping controller check-in because an unexpected error occurred: HTTP 500 from "
             "controller. The manager will retry on the next scheduled run.");
     },
     "ERROR"},
    {"AnswersStatus200AndResetsMidBody",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send(http200Head(100'000) + answerPrefixWithPasswords());
             connection.pause(50);
             connection.reset();
         });
     },
     [](const std::string&) { return kUnreadable200Line; }, "ERROR"},
    {"AnswersStatus404AndClosesBeforeTheLastChunk",
     [] {
         return rawPeer([](Connection& connection) {
             connection.readRequest();
             connection.send(
                 "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "1f\r\n{\"title\":\"Collector not found\"}\r\n");
         });
     },
     [](const std::string&) {
         return std::string(
             "Skipping controller check-in because an unexpected error occurred: HTTP 404 from "
             "controller. The manager will retry on the next scheduled run.");
     },
     "ERROR"},
    {"AnswersStatus200WithJsonNestedTenThousandDeep",
     [] {
         auto controller = std::make_shared<FakeController>();
         // A sound agent and collector, then monitors whose first element opens 10,000 arrays.
         const std::string body =
             R"({"agent":{"id":7,"isEnabled":true},)"
             R"("collector":{"id":3,"asn":65000,"peeringIpV4":"192.0.2.1","peeringIpV6":"2001:db8::1","isEnabled":true},)"
             R"("monitors":[)" +
             std::string(10'000, '[') + std::string(10'000, ']') + "]}";
         controller->setDefaultResponse("/control/bgp/check-in", FakeResponse::json(200, body));
         return Peer{controller, controller->baseUrl()};
     },
     [](const std::string&) { return kUnreadable200Line; }, "ERROR"},
    // The parser alone would take the NUL for the end of the answer and read the sound part.
    {"AnswersStatus200WithAnAnswerThenANulAndText",
     [] {
         auto controller = std::make_shared<FakeController>();
         controller->setDefaultResponse("/control/bgp/check-in",
                                        FakeResponse::json(200, standardCheckInAnswer() + std::string(1, '\0') + "{}"));
         return Peer{controller, controller->baseUrl()};
     },
     [](const std::string&) { return kUnreadable200Line; }, "ERROR"},
};

class MisbehavingControllerProcessTest : public ::testing::TestWithParam<ControllerFault> {};

TEST_P(MisbehavingControllerProcessTest, EveryCycleLogsItsLineOnTimeWithinBoundedMemory) {
    const auto& fault = GetParam();
    const Peer peer = fault.peer();
    HalyardSandbox sandbox(peer.baseUrl);
    auto halyard = sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog("Halyard started with version", 10s)) << halyard->stderrText();
    const auto startupPeak = peakResidentKib(halyard->pid());

    const auto expected = fault.line(peer.baseUrl);
    const bool threeCycles = sandbox.waitForLog(expected, 10s, 3);
    const auto peak = peakResidentKib(halyard->pid());
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(threeCycles) << log;

    // One line per cycle, at its level, and nothing else went wrong.
    const auto lines = linesContaining(log, expected);
    for (const auto& line : lines) {
        EXPECT_THAT(line, HasSubstr(fault.level));
    }
    const auto starts = linesContaining(log, kCycleStart);
    ASSERT_GE(starts.size(), lines.size());
    EXPECT_LE(starts.size(), lines.size() + 1) << log;
    EXPECT_EQ(linesContaining(log, "ERROR").size(), std::string(fault.level) == "ERROR" ? lines.size() : 0u) << log;
    // Each cycle starts at the tick after the one before.
    for (std::size_t i = 1; i < 3; ++i) {
        const long gap = millisOfDay(starts[i]) - millisOfDay(starts[i - 1]);
        EXPECT_GE(gap, 900) << starts[i - 1] << "\n" << starts[i];
        EXPECT_LE(gap, 1300) << starts[i - 1] << "\n" << starts[i];
    }
    ASSERT_TRUE(startupPeak && peak);
    EXPECT_LT(*peak - *startupPeak, kMemoryGrowthBoundKib * kMemoryBoundScale) << "peak " << *peak << " KiB";

    EXPECT_FALSE(std::filesystem::exists(sandbox.ribInPath()));
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingControllerProcessTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The bootstrap call does not read a success answer's body, so one cut short is a success like
// any other: the monitor's protocol is restarted in the same cycle.
TEST(MisbehavingControllerBootstrapProcessTest, ABootstrapSuccessWhoseBodyIsCutShortRestartsTheMonitor) {
    std::string answer = standardCheckInAnswer();
    const std::string enabled = R"("lifecycleStage": "ENABLED")";
    answer.replace(answer.find(enabled), enabled.size(), R"("lifecycleStage": "INITIALIZING")");
    std::atomic<int> bootstrapCalls{0};
    RawSocketServer peer([&](Connection& connection) {
        const auto request = connection.readRequest();
        if (request.starts_with("POST /control/bgp/check-in ")) {
            connection.send(http200Head(answer.size()) + answer);
        } else if (request.starts_with("POST /control/bgp/monitors/5/bootstrap ")) {
            ++bootstrapCalls;
            connection.send(http200Head(1000) + R"({"id":5,"lifecycle)");
            connection.pause(50);
            connection.reset();
        } else {
            connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    });
    HalyardSandbox sandbox(peer.baseUrl());
    sandbox.markServiceRunning("bird");
    sandbox.writeProtocolListing(protocolListingForMonitor5());
    auto halyard = sandbox.start();
    const bool restarted = sandbox.waitForLog(
        "Retaining monitor BGP session reset state until the restarted session is observed. monitorId=5 "
        "protocolName=customer_router_5_v4",
        10s);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    const auto log = sandbox.mainLog();
    ASSERT_TRUE(restarted) << log;

    EXPECT_GE(bootstrapCalls.load(), 1);
    EXPECT_THAT(log, Not(HasSubstr("Failed to transition monitorId=5")));
    EXPECT_THAT(log, Not(HasSubstr("Failed to bootstrap")));
    EXPECT_THAT(sandbox.commandsLog(), HasSubstr("restart customer_router_5_v4"));
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

// Waits out the 60-second read time-out, so it is labelled slow.
TEST(MisbehavingControllerSlowProcessTest, AControllerSendingOneByteASecondIsCutAtTheReadTimeout) {
    auto trickle = std::make_unique<RawSocketServer>([](Connection& connection) {
        connection.readRequest();
        const auto body = answerPrefixWithPasswords() + std::string(1000, ' ');
        connection.send(http200Head(body.size() + 1000));
        for (char byte : body) {
            if (!connection.send(std::string(1, byte)) || !connection.pause(1000)) {
                return;
            }
        }
    });
    const auto baseUrl = trickle->baseUrl();
    HalyardSandbox sandbox(baseUrl);
    auto halyard = sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog(unreachableLine(baseUrl), 75s)) << sandbox.mainLog();
    // The next cycle begins at the next tick and meets the same peer.
    ASSERT_TRUE(sandbox.waitForLog(kCycleStart, 3s, 2)) << sandbox.mainLog();
    for (int i = 0; i < 100 && trickle->connectionCount() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(trickle->connectionCount(), 2u);
    // Gone mid-answer: the second cycle ends at once, and so does the stop.
    trickle.reset();
    ASSERT_TRUE(sandbox.waitForLog(unreachableLine(baseUrl), 5s, 2)) << sandbox.mainLog();
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);

    const auto log = sandbox.mainLog();
    const auto starts = linesContaining(log, kCycleStart);
    const auto lines = linesContaining(log, unreachableLine(baseUrl));
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_THAT(lines[0], HasSubstr(" WARN "));
    const long waited = millisOfDay(lines[0]) - millisOfDay(starts[0]);
    EXPECT_GE(waited, 60'000) << log;
    EXPECT_LT(waited, 61'500) << log;
    EXPECT_LT(millisOfDay(starts[1]) - millisOfDay(lines[0]), 1'100) << log;
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty());
}

}  // namespace
}  // namespace halyard::testing
