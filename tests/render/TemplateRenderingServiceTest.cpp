#include "render/TemplateRenderingService.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Errors.hpp"
#include "support/BirdConfigCheck.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/TempDir.hpp"

namespace halyard::render {
namespace {

using controller::BgpMonitor;
using controller::CollectorConfigurationSnapshot;

constexpr const char* kBasicAuth = "NDI6dHR0dHR0dHR0Pz8/Pz8+Pw==";  // "42:ttttttttt?????>?"
constexpr const char* kAllEscaped = "p&<>\"'`=w";

BgpMonitor monitor(std::int64_t id, std::optional<std::string> ipAddress, std::optional<std::int64_t> asn,
                   std::optional<std::string> password = std::nullopt, bool enabled = true) {
    return BgpMonitor{id, std::move(ipAddress), enabled, asn, std::move(password)};
}

CollectorConfigurationSnapshot snapshotOf(std::vector<BgpMonitor> monitors) {
    CollectorConfigurationSnapshot snapshot;
    snapshot.agentId = 42;
    snapshot.agentEnabled = true;
    snapshot.collectorAsn = 4200000000LL;
    snapshot.collectorEnabled = true;
    snapshot.collector = {77, "192.0.2.1", "2001:db8::1"};
    snapshot.monitors = std::move(monitors);
    return snapshot;
}

// Monitors 7 (IPv6), 3 and 5 (IPv4) in that order, one without an AS number, one disabled, one
// IPv4-mapped, one without an address; passwords absent, with every escaped character, plain,
// empty and blank.
CollectorConfigurationSnapshot mixedSnapshot() {
    return snapshotOf({monitor(7, "2001:db8::7", 65007, kAllEscaped), monitor(3, "192.0.2.30", 65003),
                       monitor(5, "192.0.2.50", 65005, "s3cret"), monitor(9, "192.0.2.90", std::nullopt, "unused-pw"),
                       monitor(10, "192.0.2.100", 65010, "disabled-pw", false),
                       monitor(6, "::ffff:192.0.2.60", 65006, ""), monitor(8, "2001:DB8::8", 65008, "   "),
                       monitor(11, std::nullopt, 65011)});
}

// Addresses with blanks around them, empty, names and malformed; negative and duplicate ids.
CollectorConfigurationSnapshot oddSnapshot() {
    return snapshotOf({monitor(12, "192.0.2.12", 65012), monitor(4, " 192.0.2.4 ", 65004), monitor(2, "", 65002),
                       monitor(-5, "192.0.2.5", 65005), monitor(12, "2001:db8::12", 65112, "dup"),
                       monitor(13, "2001:db8::zz", 65013), monitor(14, "gone.example", 65014),
                       monitor(15, "dual.example", 65015), monitor(16, "v6-only.example", 65016)});
}

// Stands in for the host's resolver, so that no test depends on DNS.
std::vector<host::IpAddress> fakeLookup(const std::string& name) {
    const auto v6 = host::IpAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16});
    if (name == "dual.example") {
        return {v6, host::IpAddress::ipv4(192, 0, 2, 15)};
    }
    if (name == "v6-only.example") {
        return {v6};
    }
    return {};
}

std::size_t lineBreaks(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::filesystem::path fixtureDir(const std::string& name) {
    return std::filesystem::path(HALYARD_FIXTURES_DIR) / "render" / name;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Compares with the checked-in file; on a difference the actual text is left beside the test
// binary for inspection.
void expectMatchesFixture(const std::string& caseName, const std::string& fileName, const std::string& actual) {
    const auto expectedPath = fixtureDir(caseName) / fileName;
    if (!std::filesystem::exists(expectedPath) || readFile(expectedPath) != actual) {
        const auto actualPath = std::filesystem::current_path() / "render-actual" / caseName / fileName;
        std::filesystem::create_directories(actualPath.parent_path());
        std::ofstream(actualPath, std::ios::binary) << actual;
        ADD_FAILURE() << fileName << " of " << caseName << " differs from " << expectedPath << "; actual text in "
                      << actualPath;
    }
}

struct GoldenCase {
    std::string name;
    CollectorConfigurationSnapshot snapshot;
    bool lgEnabled;
    std::string proxyBaseUrl;
    std::size_t ribInLines;
    std::size_t locRibLines;
    std::vector<ProtocolNamesByMonitorId::Entry> protocolNames;
};

std::vector<GoldenCase> goldenCases() {
    auto collectorDisabled = mixedSnapshot();
    collectorDisabled.collectorEnabled = false;
    auto agentDisabled = mixedSnapshot();
    agentDisabled.agentEnabled = false;
    const std::vector<ProtocolNamesByMonitorId::Entry> mixedNames = {{3, "customer_router_3_v4"},
                                                                     {5, "customer_router_5_v4"},
                                                                     {6, "customer_router_6_v4"},
                                                                     {7, "customer_router_7_v6"},
                                                                     {8, "customer_router_8_v6"}};
    // Sessions of the mixed snapshot: 3 (5 lines), 5 (7), 6 (5, empty password), 7 (7), 8 (7, blank password).
    constexpr std::size_t mixedSessionLines = 5 + 7 + 5 + 7 + 7;
    return {
        {"mixed-lg-enabled", mixedSnapshot(), true, "http://127.0.0.1:8778", 67 + mixedSessionLines, 48, mixedNames},
        {"mixed-lg-disabled", mixedSnapshot(), false, "http://127.0.0.1:8778", 63 + mixedSessionLines, 38, mixedNames},
        {"no-monitors",
         snapshotOf({monitor(1, "192.0.2.10", 65001, "pw", false)}),
         false,
         "http://127.0.0.1:8778",
         63,
         38,
         {}},
        {"only-ipv6",
         snapshotOf({monitor(2, "2001:db8::2", 65002), monitor(1, "[2001:db8::1]", 65001, "x")}),
         true,
         "http://127.0.0.1:8778",
         67 + 7 + 5,
         48,
         {{1, "customer_router_1_v6"}, {2, "customer_router_2_v6"}}},
        {"collector-disabled", collectorDisabled, true, "http://127.0.0.1:8778", 51, 38, mixedNames},
        {"agent-disabled", agentDisabled, false, "http://127.0.0.1:8778", 51, 38, mixedNames},
        // Sessions: -5, 4 (with its blanks), 12 (v4), 14, 15 (v4), 12 (v6, password), 16 (v6); the empty
        // address of 2 and the malformed literal of 13 are left out.
        {"odd-values",
         oddSnapshot(),
         true,
         "http://proxy.local:8778/base?a=1&b=2/",
         67 + 5 * 5 + 7 + 5,
         48,
         {{-5, "customer_router_-5_v4"},
          {4, "customer_router_4_v4"},
          {12, "customer_router_12_v6"},
          {14, "customer_router_14_v4"},
          {15, "customer_router_15_v4"},
          {16, "customer_router_16_v6"}}},
    };
}

void PrintTo(const GoldenCase& c, std::ostream* out) {
    *out << c.name;
}

class TemplateRenderingServiceGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(TemplateRenderingServiceGoldenTest, RendersTheCheckedInTexts) {
    const auto& c = GetParam();
    config::CollectorConfigurationProperties properties;
    properties.bird.lgEnabled = c.lgEnabled;
    properties.proxy.baseUrl = c.proxyBaseUrl;
    TemplateRenderingService service(properties, fakeLookup);

    const auto rendered = service.render(c.snapshot, "192.0.2.1", c.lgEnabled ? "192.0.2.2" : "192.0.2.1", kBasicAuth);

    expectMatchesFixture(c.name, "bird.conf", rendered.ribInConfig);
    expectMatchesFixture(c.name, "bird-lg.conf", rendered.locRibConfig);
    expectMatchesFixture(c.name, "gobmp-collector", rendered.gobmpConfig);
    EXPECT_EQ(lineBreaks(rendered.ribInConfig), c.ribInLines);
    EXPECT_EQ(lineBreaks(rendered.locRibConfig), c.locRibLines);
    EXPECT_EQ(lineBreaks(rendered.gobmpConfig), 15u);
    EXPECT_EQ(rendered.birdProtocolNamesByMonitorId.entries(), c.protocolNames);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateRenderingServiceGoldenTest, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(TemplateRenderingServiceTest, LogsTheMonitorsAndSkipsThoseWithoutAsnOrAddress) {
    testing::CapturingLogSink logs;
    config::CollectorConfigurationProperties properties;
    TemplateRenderingService service(properties, fakeLookup);

    service.render(mixedSnapshot(), "192.0.2.1", "192.0.2.1", kBasicAuth);

    EXPECT_EQ(logs.messages(spdlog::level::info),
              std::vector<std::string>{
                  "Rendering BIRD configs with 7 enabled monitors. monitorIds=[7, 3, 5, 9, 6, 8, 11] "
                  "protocols=[customer_router_3_v4, customer_router_5_v4, customer_router_6_v4, customer_router_7_v6, "
                  "customer_router_8_v6]"});
    EXPECT_EQ(logs.messages(spdlog::level::warn),
              (std::vector<std::string>{"Skipping monitor 9: missing asn or ipAddress",
                                        "Skipping monitor 11: missing asn or ipAddress"}));
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.logger, "halyard.render.TemplateRenderingService");
    }

    logs.clear();
    service.render(snapshotOf({}), "192.0.2.1", "192.0.2.1", kBasicAuth);
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"Rendering BIRD configs with 0 enabled monitors. monitorIds=[] protocols=[]"});
}

TEST(TemplateRenderingServiceTest, NoSecretReachesALogRecord) {
    testing::CapturingLogSink logs;
    config::CollectorConfigurationProperties properties;
    properties.bird.lgEnabled = true;
    TemplateRenderingService service(properties, fakeLookup);

    const auto rendered = service.render(mixedSnapshot(), "192.0.2.1", "192.0.2.2", kBasicAuth);

    ASSERT_NE(rendered.ribInConfig.find("s3cret"), std::string::npos);
    ASSERT_NE(rendered.gobmpConfig.find(kBasicAuth), std::string::npos);
    for (const std::string secret : {"s3cret", "p&amp;", "p&<", "unused-pw", "disabled-pw", kBasicAuth, "NDI6"}) {
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
}

TEST(TemplateRenderingServiceTest, TheLocRibTextIsRenderedWhenTheInstanceIsNotManaged) {
    config::CollectorConfigurationProperties properties;  // lg-enabled false by default
    TemplateRenderingService service(properties, fakeLookup);

    const auto rendered = service.render(mixedSnapshot(), "192.0.2.1", "198.51.100.9", kBasicAuth);

    EXPECT_NE(rendered.locRibConfig.find("router id 198.51.100.9;"), std::string::npos);
    EXPECT_EQ(rendered.locRibConfig.find("protocol bgp rib_in_rc_v4"), std::string::npos);
    EXPECT_EQ(rendered.ribInConfig.find("loc_rib_rc_v4 from"), std::string::npos);
    EXPECT_NE(rendered.gobmpConfig.find("LOOKING_GLASS_ENABLED=true\n"), std::string::npos);
}

TEST(TemplateRenderingServiceTest, BuiltWithTheHostResolverItCompilesAndRendersLiterals) {
    config::CollectorConfigurationProperties properties;
    TemplateRenderingService service(properties);

    const auto rendered = service.render(snapshotOf({monitor(1, "2001:db8::1", 65001), monitor(2, "10.0.0.2", 65002)}),
                                         "192.0.2.1", "192.0.2.1", kBasicAuth);

    EXPECT_EQ(rendered.birdProtocolNamesByMonitorId,
              (ProtocolNamesByMonitorId{{2, "customer_router_2_v4"}, {1, "customer_router_1_v6"}}));
    EXPECT_NE(rendered.gobmpConfig.find("HTTP_BATCH_ENDPOINT=http://127.0.0.1:8778/data/bgp/bmp\nBASIC_AUTH=" +
                                        std::string(kBasicAuth) + "\n"),
              std::string::npos);
}

// The BIRD texts of two golden cases as BIRD itself parses them.
TEST(TemplateRenderingServiceTest, BirdAcceptsTheRenderedConfigurations) {
    if (!testing::birdInstalled()) {
        GTEST_SKIP() << "bird is not installed (package bird2)";
    }
    testing::TempDir dir;
    for (const bool lgEnabled : {true, false}) {
        config::CollectorConfigurationProperties properties;
        properties.bird.lgEnabled = lgEnabled;
        TemplateRenderingService service(properties, fakeLookup);
        const auto rendered = service.render(mixedSnapshot(), "192.0.2.1", "192.0.2.2", kBasicAuth);
        for (const auto& [name, config] :
             {std::pair{"bird.conf", rendered.ribInConfig}, std::pair{"bird-lg.conf", rendered.locRibConfig}}) {
            const auto failure = testing::birdParseFailure(config, dir / name);
            EXPECT_FALSE(failure) << name << " (lg-enabled " << lgEnabled << "): " << failure.value_or("");
        }
    }
}

// The address is the controller's text inside a BIRD statement: only an IP literal or a host
// name may stand there, with nothing but blanks and tabs around it, and it is written as given;
// anything else leaves the monitor out with a reason that does not quote the text, and under the
// name its session would have had.
TEST(TemplateRenderingServiceTest, OnlyAddressesThatAreLiteralsOrHostNamesAreRendered) {
    config::CollectorConfigurationProperties properties;
    TemplateRenderingService service(properties, fakeLookup);
    constexpr const char* kChars = "contains characters a host name cannot hold";
    const struct {
        std::string address;
        bool written;        // the neighbor line holds the text as given; else the monitor is left out
        std::string reason;  // the warning's reason when left out
        std::string protocolName;
    } cases[] = {
        {"192.0.2.50", true, "", "customer_router_5_v4"},
        {" 192.0.2.51  ", true, "", "customer_router_5_v4"},
        // The family is the text's as it stands: not a literal with its blanks, not a name that
        // resolves, so the colon decides.
        {"\t2001:db8::5 ", true, "", "customer_router_5_v6"},
        {" ::ffff:192.0.2.57", true, "", "customer_router_5_v6"},
        {"::ffff:192.0.2.57", true, "", "customer_router_5_v4"},
        {"[2001:db8::6]", true, "", "customer_router_5_v6"},
        {"Peer-1.example", true, "", "customer_router_5_v4"},
        {" dual.example", true, "", "customer_router_5_v4"},
        {std::string(253, 'a'), true, "", "customer_router_5_v4"},
        {"", false, "is blank", "customer_router_5_v4"},
        {" \r\n ", false, "is blank", "customer_router_5_v4"},
        {std::string(254, 'a'), false, "is too long", "customer_router_5_v4"},
        {std::string(200 * 1024, '1'), false, "is too long", "customer_router_5_v4"},
        // Blanks and tabs only: any other white space around the address would stand in the file.
        {" 192.0.2.51\n", false, kChars, "customer_router_5_v4"},
        {"\r\n2001:db8::5", false, kChars, "customer_router_5_v6"},
        {"192.0.2.58\v", false, kChars, "customer_router_5_v4"},
        {"192.0.2.59\xc2\xa0", false, kChars, "customer_router_5_v4"},
        {"192.0.2.52;", false, kChars, "customer_router_5_v4"},
        {"192.0.2.53 as 65005;\n}\nprotocol bgp evil {", false, kChars, "customer_router_5_v4"},
        {"a{b", false, kChars, "customer_router_5_v4"},
        {"a}b", false, kChars, "customer_router_5_v4"},
        {"\"192.0.2.54\"", false, kChars, "customer_router_5_v4"},
        {std::string("192.0.2.55\0x", 12), false, kChars, "customer_router_5_v4"},
        {"2001:db8::zz", false, kChars, "customer_router_5_v6"},
        {"peer_1.example", false, kChars, "customer_router_5_v4"},
        {"p\xc3\xab"
         "er.example",
         false, kChars, "customer_router_5_v4"},
        {"192.0.2.56 # x", false, kChars, "customer_router_5_v4"},
    };
    for (const auto& c : cases) {
        testing::CapturingLogSink logs;
        const auto rendered =
            service.render(snapshotOf({monitor(5, c.address, 65005)}), "192.0.2.1", "192.0.2.1", kBasicAuth);
        const auto warnings = logs.messages(spdlog::level::warn);
        const ProtocolNamesByMonitorId names{{5, c.protocolName}};
        if (c.written) {
            EXPECT_NE(rendered.ribInConfig.find("\n    neighbor " + c.address + " as 65005;\n"), std::string::npos)
                << rendered.ribInConfig;
            EXPECT_EQ(rendered.birdProtocolNamesByMonitorId, names) << c.address;
            EXPECT_TRUE(rendered.protocolNamesLeftOutForAddress.empty());
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(rendered.ribInConfig.find("customer_router_5"), std::string::npos) << rendered.ribInConfig;
            EXPECT_TRUE(rendered.birdProtocolNamesByMonitorId.empty());
            EXPECT_EQ(rendered.protocolNamesLeftOutForAddress, names) << c.address;
            EXPECT_EQ(warnings, std::vector<std::string>{"Skipping monitor 5: ipAddress " + c.reason});
            EXPECT_TRUE(logs.contains("monitorIds=[5] protocols=[]"));
        }
    }
}

// Monitors without an AS number or an address have no session to wait for: they are left out
// without a name; so is an id listed twice whose other entry has its session.
TEST(TemplateRenderingServiceTest, OnlyMonitorsLeftOutForTheirAddressAreNamed) {
    config::CollectorConfigurationProperties properties;
    TemplateRenderingService service(properties, fakeLookup);
    const auto rendered = service.render(
        snapshotOf({monitor(4, "192.0.2.4", std::nullopt), monitor(3, std::nullopt, 65003), monitor(7, " ", 65007),
                    monitor(2, "2001:db8::2;", 65002), monitor(7, "192.0.2.7", 65007)}),
        "192.0.2.1", "192.0.2.1", kBasicAuth);
    EXPECT_EQ(rendered.birdProtocolNamesByMonitorId, (ProtocolNamesByMonitorId{{7, "customer_router_7_v4"}}));
    EXPECT_EQ(rendered.protocolNamesLeftOutForAddress, (ProtocolNamesByMonitorId{{2, "customer_router_2_v6"}}));
}

// A value of the environment file with a line break would add a line and a variable; a blank
// adds a variable for a shell that sources the file. Neither is written, nor quoted.
TEST(TemplateRenderingServiceTest, EnvironmentValuesThatWouldAddALineOrAVariableFailTheRendering) {
    const struct {
        std::string proxyBaseUrl;
        std::string basicAuth;
        std::string message;
    } cases[] = {
        {"http://127.0.0.1:8778\nEVIL=1", kBasicAuth, "The proxy base URL"},
        {"http://127.0.0.1:8778/\rEVIL=1", kBasicAuth, "The proxy base URL"},
        {"http://127.0.0.1:8778 EVIL=1", kBasicAuth, "The proxy base URL"},
        {std::string("http://127.0.0.1:8778\0", 22), kBasicAuth, "The proxy base URL"},
        {"http://127.0.0.1:8778", std::string(kBasicAuth) + "\nEVIL=1", "The Basic value"},
    };
    for (const auto& c : cases) {
        config::CollectorConfigurationProperties properties;
        properties.proxy.baseUrl = c.proxyBaseUrl;
        TemplateRenderingService service(properties, fakeLookup);
        try {
            service.render(mixedSnapshot(), "192.0.2.1", "192.0.2.1", c.basicAuth);
            ADD_FAILURE() << "rendered with " << c.message;
        } catch (const common::IllegalStateError& error) {
            EXPECT_EQ(std::string(error.what()),
                      c.message +
                          " holds white space or a control character and cannot be written to the BMP collector "
                          "environment file");
        }
    }
}

// The key BIRD signs with must be the monitor's own password: every character is written as it
// is, except those a BIRD string cannot hold, which can then never end the string.
TEST(TemplateRenderingServiceTest, PasswordsAreWrittenAsTheyAreButCannotLeaveTheirString) {
    config::CollectorConfigurationProperties properties;
    TemplateRenderingService service(properties, fakeLookup);
    const struct {
        std::string password;
        std::string line;
    } cases[] = {
        {"c2VjcmV0==", "    password \"c2VjcmV0==\";"},
        {kAllEscaped, "    password \"p&<>&quot;'`=w\";"},
        {"x\"; }\nprotocol static evil {\r", "    password \"x&quot;; }&#xA;protocol static evil {&#xD;\";"},
    };
    for (const auto& c : cases) {
        const auto rendered = service.render(snapshotOf({monitor(5, "192.0.2.50", 65005, c.password)}), "192.0.2.1",
                                             "192.0.2.1", kBasicAuth);
        EXPECT_NE(rendered.ribInConfig.find("\n" + c.line + "\n"), std::string::npos) << rendered.ribInConfig;
    }
}

}  // namespace
}  // namespace halyard::render
