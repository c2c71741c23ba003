// Cycles of the built binary that carry a known agent token and BGP passwords into the failure
// paths where a secret could slip into a message: the identity file and the check-in answer cut
// inside a secret, answers that fail after the passwords, rejected credentials, files and state
// that cannot be written, a failing configuration check and a failing bootstrap call. The log
// files and the process output never hold the token, its Basic value or a password. (Every other
// fault test of this suite ends with the same search.)
#include <signal.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kCheckInPath = "/control/bgp/check-in";

std::string unexpected(const std::string& summary) {
    return "Skipping controller check-in because an unexpected error occurred: " + summary +
           ". The manager will retry on the next scheduled run.";
}

// The standard answer up to and including the first few characters of monitor 5's password.
std::string answerCutInsideAPassword() {
    const auto answer = standardCheckInAnswer();
    return answer.substr(0, answer.find(HalyardSandbox::kPassword5) + 6);
}

// A birdc that lists monitor 5 and 6 established and fails the configuration check.
std::string birdcFailingTheCheck(const HalyardSandbox& sandbox) {
    sandbox.dir().write("listing.txt", protocolListing({{"customer_router_5_v4", "192.0.2.50", "1700000000"},
                                                        {"customer_router_6_v6", "2001:db8::6", "1700000000"}}));
    return "case \"$*\" in\n"
           "  *\"show protocols all\") cat \"" +
           (sandbox.dir() / "listing.txt").string() +
           "\" ;;\n"
           "  *\"configure check\") echo \"bird.conf:27:5 syntax error, unexpected '{'\" >&2; exit 1 ;;\n"
           "  *) echo ok ;;\n"
           "esac\n";
}

struct SecretPath {
    const char* name;
    // Sets up the sandbox and the controller for the failure.
    std::function<void(HalyardSandbox&, FakeController&)> arrange;
    // A text of the line that every cycle logs on this path.
    std::string line;
};
void PrintTo(const SecretPath& path, std::ostream* os) {
    *os << path.name;
}

const SecretPath kPaths[] = {
    {"IdentityFileCutInsideTheToken",
     [](HalyardSandbox& sandbox, FakeController&) {
         sandbox.dir().write("identity.json", std::string(R"({"agent_id":"7","agent_token":")") +
                                                  std::string(HalyardSandbox::kAgentToken).substr(0, 12));
     },
     "Skipping controller check-in because an unexpected error occurred: Invalid identity file "},
    {"CheckInAnswerCutInsideAPassword",
     [](HalyardSandbox&, FakeController& controller) {
         controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, answerCutInsideAPassword()));
     },
     unexpected("HTTP 200 from controller")},
    {"CheckInAnswerInvalidAfterThePasswords",
     [](HalyardSandbox&, FakeController& controller) {
         auto answer = standardCheckInAnswer();
         answer.replace(answer.rfind(R"("isEnabled": true)"), 17, R"("isEnabled": "yes")");
         controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, answer));
     },
     unexpected("HTTP 200 from controller")},
    {"CredentialsRejectedTwice",
     [](HalyardSandbox&, FakeController& controller) {
         controller.setDefaultResponse(kCheckInPath, FakeResponse::json(401, R"({"title":"Bad credentials"})"));
     },
     unexpected("HTTP 401 from controller (Bad credentials)")},
    {"RibInConfigurationPathIsADirectory",
     [](HalyardSandbox& sandbox, FakeController&) { std::filesystem::create_directories(sandbox.ribInPath()); },
     "Skipping configuration refresh because write BIRD rib-in config to "},
    {"BmpCollectorPathIsADirectory",
     [](HalyardSandbox& sandbox, FakeController&) { std::filesystem::create_directories(sandbox.bmpCollectorPath()); },
     "Skipping configuration refresh because write BMP collector config to "},
    {"StateFileIsADirectory",
     [](HalyardSandbox& sandbox, FakeController&) {
         std::filesystem::create_directories(sandbox.stateDir() / "runtime-config-applied-state.json");
     },
     "Failed to read runtime config applied state; only current-cycle config changes will be applied"},
    {"ConfigurationCheckFails",
     [](HalyardSandbox& sandbox, FakeController&) {
         sandbox.markServiceRunning("bird");
         sandbox.installBirdc(birdcFailingTheCheck(sandbox));
     },
     "BIRD service configuration validation failed; skipping config load. details=bird.conf:27:5 syntax error"},
    {"BootstrapCallFails",
     [](HalyardSandbox& sandbox, FakeController& controller) {
         auto answer = standardCheckInAnswer();
         answer.replace(answer.find(R"("ENABLED")"), 9, R"("INITIALIZING")");
         controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, answer));
         controller.setDefaultResponse("/control/bgp/monitors/5/bootstrap",
                                       FakeResponse::json(500, R"({"title":"Bootstrap broke"})"));
         sandbox.markServiceRunning("bird");
         sandbox.writeProtocolListing(protocolListingForMonitor5());
     },
     "Failed to bootstrap 1/1 initializing monitors; failedMonitorIds=[5]"},
};

class SecretsProcessTest : public ::testing::TestWithParam<SecretPath> {};

TEST_P(SecretsProcessTest, NoSecretReachesTheLogsOnTheFailurePath) {
    FakeController controller;
    controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, standardCheckInAnswer()));
    HalyardSandbox sandbox(controller.baseUrl());
    GetParam().arrange(sandbox, controller);

    auto halyard = sandbox.start();
    const bool twice = sandbox.waitForLog(GetParam().line, 10s, 2);
    halyard->signal(SIGTERM);
    EXPECT_EQ(halyard->waitFor(10s), 143);
    ASSERT_TRUE(twice) << sandbox.mainLog();
    EXPECT_THAT(sandbox.leakedSecrets(), IsEmpty()) << sandbox.mainLog();
    // Not even the first characters of the token, which the cut identity file ends with.
    EXPECT_THAT(sandbox.leakedSecrets({std::string(HalyardSandbox::kAgentToken).substr(0, 12),
                                       std::string(HalyardSandbox::kPassword5).substr(0, 6)}),
                IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paths, SecretsProcessTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::testing
