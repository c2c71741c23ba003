// The built binary fed controller answers whose texts try to add statements to the BIRD
// configurations or lines to the BMP collector's environment file: the files hold only the
// expected protocols and lines, and real BIRD accepts them.
#include <signal.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Hashing.hpp"
#include "support/BirdConfigCheck.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace halyard::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Both tests set their answer as the default response for this path, so the second cycle gets the
// same answer as the first.
constexpr const char* kCheckInPath = "/control/bgp/check-in";
// Compared as the very end of a warning line, so nothing may follow it in the log, the refused
// address least of all.
constexpr const char* kCharacters = "contains characters a host name cannot hold";
// The 7 must stay equal to the agent id in answerWith and in the second test's own agents,
// otherwise runUntil waits for a line that does not come.
constexpr const char* kCompleted = "Config refresh completed for agentId=7";

// The AS number follows from the id: monitor 5 gets 65005, which the expected neighbor lines
// repeat. An empty password leaves the member out instead of sending an empty text.
nlohmann::json monitorJson(std::int64_t id, const std::string& ipAddress, const std::string& password = "") {
    nlohmann::json monitor = {
        {"id", id}, {"asn", 65000 + id}, {"ipAddress", ipAddress}, {"isEnabled", true}, {"lifecycleStage", "ENABLED"}};
    if (!password.empty()) {
        monitor["password"] = password;
    }
    return monitor;
}

// dump() escapes line breaks, quotation marks and NUL inside strings, so the hostile texts travel
// as valid JSON and are hostile only once the binary has decoded them.
std::string answerWith(const nlohmann::json& monitors, const nlohmann::json& agent = {{"id", 7}, {"isEnabled", true}}) {
    return nlohmann::json{{"agent", agent},
                          {"collector",
                           {{"id", 3},
                            {"asn", 65000},
                            {"peeringIpV4", "192.0.2.1"},
                            {"peeringIpV6", "2001:db8::1"},
                            {"isEnabled", true}}},
                          {"monitors", monitors}}
        .dump();
}

// Lines come back in file order without their line feed, but a carriage return would stay. A final
// line feed adds no empty line at the end.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

// The empty prefix matches each line, blank ones included, so the size of the result is the line
// count of the file.
std::vector<std::string> lines(const std::string& text) {
    return linesStartingWith(text, "");
}

// Starts the binary, lets it run until two cycles have logged `line`, and stops it.
void runUntil(const HalyardSandbox& sandbox, const std::string& line, const std::vector<std::string>& arguments = {}) {
    auto halyard = sandbox.start(arguments);
    // The result is kept rather than asserted here, so that the process is stopped and waited for
    // even when the line never came.
    const bool seen = sandbox.waitForLog(line, 15s, 2);
    halyard->signal(SIGTERM);
    // 143 is 128 + 15, the status for SIGTERM.
    EXPECT_EQ(halyard->waitFor(15s), 143);
    ASSERT_TRUE(seen) << sandbox.mainLog();
}

// The reason is the text after "ipAddress " in the expected warning, and the warning has to end
// with it.
struct HostileAddress {
    std::string address;
    std::string reason;
};

// Names that an injected statement would bring start with "evil", so one substring search covers
// them. The text with the NUL needs its explicit length, 10 + 1 + 6 = 17, because a plain C string
// would end after the address. The long entry is filled with "x", which the log check looks for.
const HostileAddress kHostileAddresses[] = {
    // A second session that exports every collected route to a stranger: BIRD would accept it.
    {"192.0.2.50 as 65005;\n}\nprotocol bgp evil_a from loc_rib_rc_template_v4 {\n    ipv4 { export all; };\n"
     "    neighbor 198.51.100.66",
     kCharacters},
    {"192.0.2.51; protocol static evil_b { ipv4; }", kCharacters},
    {"192.0.2.52 {", kCharacters},
    {"}", kCharacters},
    {"\"192.0.2.53\"", kCharacters},
    {"192.0.2.54' as 1; #", kCharacters},
    {std::string("192.0.2.55\0evil_c", 17), kCharacters},
    {"192.0.2.56\r\nprotocol static evil_d { ipv4; }", kCharacters},
    {" 192.0.2.58\n", kCharacters},
    {"2001:db8::7%x;}", kCharacters},
    {"192.0.2.57;" + std::string(200 * 1024, 'x'), "is too long"},
    {"", "is blank"},
    {" \n\t", "is blank"},
};

// Three usable monitors are mixed with one monitor per hostile address. The usable ones must come
// through unchanged, and the others must leave nothing but a warning, in the files as well as in
// the log.
TEST(ControllerTextInConfigurationsProcessTest, HostileMonitorAddressesAddNoStatement) {
    FakeController controller;
    nlohmann::json monitors = nlohmann::json::array();
    monitors.push_back(monitorJson(5, "192.0.2.50", HalyardSandbox::kPassword5));
    monitors.push_back(monitorJson(6, "2001:db8::6"));
    // Blanks and tabs around an address are harmless in the statement: written as given.
    monitors.push_back(monitorJson(7, " 10.0.0.5\t "));
    std::vector<std::string> expectedWarnings;
    // The hostile monitors are numbered upwards from 20, apart from 5, 6 and 7, so the 13 entries
    // become monitors 20 to 32 and each warning can be matched to its entry.
    std::int64_t id = 20;
    for (const auto& hostile : kHostileAddresses) {
        monitors.push_back(monitorJson(id, hostile.address));
        expectedWarnings.push_back("Skipping monitor " + std::to_string(id) + ": ipAddress " + hostile.reason);
        ++id;
    }
    controller.setDefaultResponse(kCheckInPath, FakeResponse::json(200, answerWith(monitors)));
    HalyardSandbox sandbox(controller.baseUrl());
    // The token reaches the environment file only as Base64, so its line break adds nothing.
    const std::string token = std::string(HalyardSandbox::kAgentToken) + "\nEVIL_E=1 EVIL_F=2";
    sandbox.dir().write("identity.json",
                        nlohmann::json{{"agent_id", HalyardSandbox::kAgentId}, {"agent_token", token}}.dump());

    runUntil(sandbox, kCompleted);

    const auto ribIn = TempDir::read(sandbox.ribInPath());
    // ElementsAre demands the full list in order, so one added protocol fails the test. The IPv4
    // protocols come before the IPv6 ones, which puts monitor 7 ahead of 6 although the answer
    // lists 6 first.
    EXPECT_THAT(
        linesStartingWith(ribIn, "protocol "),
        ElementsAre("protocol device {", "protocol kernel kernel_v4 {", "protocol kernel kernel_v6 {",
                    "protocol bgp customer_router_5_v4 from customer_router_template_v4 {",
                    "protocol bgp customer_router_7_v4 from customer_router_template_v4 {",
                    "protocol bgp customer_router_6_v6 from customer_router_template_v6 {", "protocol bmp bmp {"));
    // Monitor 7 keeps its own blank and tab next to those of the statement: two blanks before the
    // address, a tab and two blanks after it.
    EXPECT_THAT(linesStartingWith(ribIn, "    neighbor "),
                ElementsAre("    neighbor 192.0.2.50 as 65005;", "    neighbor  10.0.0.5\t  as 65007;",
                            "    neighbor 2001:db8::6 as 65006;"));
    const auto gobmp = TempDir::read(sandbox.bmpCollectorPath());
    const auto gobmpLines = lines(gobmp);
    // An injected variable would add a line and change the count. It is an ASSERT because the next
    // check reads the third line by index.
    ASSERT_EQ(gobmpLines.size(), 15u) << gobmp;
    // The encoded text holds the whole token with its line break, so the credentials are neither
    // cut nor altered on the way into the file.
    EXPECT_EQ(gobmpLines[2], "BASIC_AUTH=" + common::base64Encode(std::string(HalyardSandbox::kAgentId) + ":" + token));
    for (const auto& [file, text] :
         {std::pair{"bird.conf", ribIn}, std::pair{"bird-lg.conf", TempDir::read(sandbox.locRibPath())},
          std::pair{"gobmp-collector", gobmp}}) {
        EXPECT_THAT(text, Not(HasSubstr("evil"))) << file;
        // The search is case-sensitive, so the capitals from the token need a check of their own.
        EXPECT_THAT(text, Not(HasSubstr("EVIL"))) << file;
    }
    // Where BIRD is absent, the comparisons above are the whole check.
    if (birdInstalled()) {
        const auto failure = birdParseFailure(ribIn, sandbox.dir() / "check/bird.conf");
        EXPECT_FALSE(failure) << failure.value_or("");
    }

    const auto log = sandbox.mainLog();
    // Every cycle warns once per hostile monitor, by id and reason alone.
    const auto warnings = linesContaining(log, "Skipping monitor ");
    // Two cycles give at least 2 * 13 = 26 warnings. There may be more, because another cycle can
    // begin before the signal arrives.
    ASSERT_GE(warnings.size(), 2 * expectedWarnings.size()) << log;
    // The first 13 warnings belong to the first cycle and stand in the order of the answer, so
    // they are compared by index.
    for (std::size_t i = 0; i < expectedWarnings.size(); ++i) {
        EXPECT_THAT(warnings[i], HasSubstr(expectedWarnings[i]));
        // The warning must stop at the reason. HasSubstr alone would accept a line that goes on
        // with the address.
        EXPECT_TRUE(warnings[i].ends_with(expectedWarnings[i])) << warnings[i];
    }
    EXPECT_THAT(log, HasSubstr("protocols=[customer_router_5_v4, customer_router_7_v4, customer_router_6_v6]"));
    EXPECT_THAT(log, Not(HasSubstr("evil")));
    EXPECT_THAT(log, Not(HasSubstr("xxxxxxxx")));
    EXPECT_THAT(sandbox.leakedSecrets({token}), IsEmpty());
}

// The loc-rib address stands in both BIRD configurations when the loc-rib instance is managed:
// the agent's address from the answer must be an IPv4 address of four decimal numbers, or nothing
// is written at all.
TEST(ControllerTextInConfigurationsProcessTest, AHostileLocRibAddressFailsItsStageAndNothingIsWritten) {
    // With an error code, exists() returns false instead of throwing when the path cannot be
    // examined, and the test then goes on.
    std::error_code unknown;
    if (std::filesystem::exists("/etc/bird/envvars-lg", unknown)) {
        GTEST_SKIP() << "/etc/bird/envvars-lg exists on this host and would give the loc-rib address";
    }
    const nlohmann::json monitors = nlohmann::json::array({monitorJson(5, "192.0.2.50", HalyardSandbox::kPassword5)});
    // The text begins with a plausible address, closes the statement and the block around it,
    // opens a protocol of its own, and ends with "#" so that the rest of the original line would
    // become a comment.
    const std::string hostile =
        "192.0.2.9;\n}\nprotocol bgp evil_g from rib_in_rc_template_v4 {\n"
        "    ipv4 { export all; };\n    neighbor 198.51.100.66 as 64666;\n}\n#";
    // Neither statements nor what BIRD would refuse as a router id: an IPv4-mapped IPv6 literal,
    // the resolver's short and hexadecimal forms, a leading zero.
    for (const std::string& refused : {hostile, std::string("::ffff:10.1.2.3"), std::string("10.1"),
                                       std::string("0x7f.1"), std::string("010.1.2.3")}) {
        FakeController controller;
        controller.setDefaultResponse(
            kCheckInPath,
            FakeResponse::json(200,
                               answerWith(monitors, {{"id", 7}, {"isEnabled", true}, {"privateIpAddress", refused}})));
        HalyardSandbox sandbox(controller.baseUrl());
        // The expected text ends with a line feed, so the log line must stop after the reason and
        // cannot quote the refused value.
        runUntil(sandbox,
                 "Skipping configuration refresh because resolve bird-lg local IP address failed: The agent's "
                 "privateIpAddress from the controller is not an IPv4 address\n",
                 {"--halyard.bird.lg-enabled=true"});
        // The collector's file holds no address of the loc-rib instance, yet it must be absent
        // too: the failed stage stops the whole refresh before the first write.
        for (const auto& file : {sandbox.ribInPath(), sandbox.locRibPath(), sandbox.bmpCollectorPath()}) {
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
        }
        EXPECT_THAT(sandbox.mainLog(), Not(HasSubstr("evil")));
        EXPECT_THAT(sandbox.mainLog(), Not(HasSubstr(kCompleted)));
    }
    {
        // With blanks and a line break around it, the address is written trimmed.
        FakeController controller;
        // Unlike a monitor's address, which is refused for a line break and keeps its blanks, this
        // one is trimmed first and then accepted.
        controller.setDefaultResponse(
            kCheckInPath,
            FakeResponse::json(
                200, answerWith(monitors, {{"id", 7}, {"isEnabled", true}, {"privateIpAddress", " 192.0.2.9\n"}})));
        HalyardSandbox sandbox(controller.baseUrl());
        runUntil(sandbox, kCompleted, {"--halyard.bird.lg-enabled=true"});
        const auto ribIn = TempDir::read(sandbox.ribInPath());
        const auto locRib = TempDir::read(sandbox.locRibPath());
        // The rib-in instance names the address as its neighbor, while the loc-rib configuration
        // uses it as router id, source address and station address.
        EXPECT_THAT(ribIn, HasSubstr("\n    neighbor 192.0.2.9 port 1179 as 65000;\n"));
        EXPECT_THAT(locRib, HasSubstr("router id 192.0.2.9;\n"));
        EXPECT_THAT(locRib, HasSubstr("\n    source address 192.0.2.9;\n"));
        EXPECT_THAT(locRib, HasSubstr("\n    station address ip 192.0.2.9 port 5000;\n"));
        if (birdInstalled()) {
            for (const auto& [name, text] : {std::pair{"bird.conf", ribIn}, std::pair{"bird-lg.conf", locRib}}) {
                const auto failure = birdParseFailure(text, sandbox.dir() / "check" / name);
                EXPECT_FALSE(failure) << name << ": " << failure.value_or("");
            }
        }
    }
}

}  // namespace
}  // namespace halyard::testing
