#include "host/IpText.hpp"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"

namespace halyard::host {
namespace {

struct NormalizationCase {
    std::string name;
    std::string text;
    std::string expected;
};

void PrintTo(const NormalizationCase& c, std::ostream* os) {
    *os << c.name;
}

class NormalizeWithoutLookupTest : public ::testing::TestWithParam<NormalizationCase> {};

TEST_P(NormalizeWithoutLookupTest, GivesTheCanonicalTextOrTheTrimmedText) {
    EXPECT_EQ(normalizeIpText(GetParam().text, false), GetParam().expected) << "text: [" << GetParam().text << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeWithoutLookupTest,
    ::testing::Values(
        // blank
        NormalizationCase{"Empty", "", ""}, NormalizationCase{"AsciiWhiteSpace", " \t\r\n", ""},
        NormalizationCase{"UnicodeWhiteSpace", "\xC2\xA0\xE2\x80\xA8", ""},
        // IPv4: decimal, one to four parts, leading zeros are decimal
        NormalizationCase{"Ipv4", "192.0.2.1", "192.0.2.1"},
        NormalizationCase{"Ipv4Untrimmed", "  192.0.2.1\t", "192.0.2.1"},
        NormalizationCase{"Ipv4TwoParts", "10.1", "10.0.0.1"},
        NormalizationCase{"Ipv4ThreeParts", "1.2.65535", "1.2.255.255"},
        NormalizationCase{"Ipv4OnePart", "4294967295", "255.255.255.255"},
        NormalizationCase{"Ipv4Zero", "0", "0.0.0.0"}, NormalizationCase{"Ipv4LeadingZero", "010.0.0.1", "10.0.0.1"},
        NormalizationCase{"Ipv4LeadingZeroBeforeEight", "08.0.0.9", "8.0.0.9"},
        // IPv4 lookalikes stay as trimmed
        NormalizationCase{"HexPart", "0x7f.0.0.1", "0x7f.0.0.1"}, NormalizationCase{"HexOnePart", "0x7f", "0x7f"},
        NormalizationCase{"SeventeenDigits", "00000000000000001", "00000000000000001"},
        NormalizationCase{"PartAbove255", "192.0.2.256", "192.0.2.256"},
        NormalizationCase{"LastOfThreePartsTooLarge", "1.2.65536", "1.2.65536"},
        NormalizationCase{"OnePartTooLarge", "4294967296", "4294967296"},
        NormalizationCase{"FiveParts", "1.2.3.4.5", "1.2.3.4.5"}, NormalizationCase{"EmptyPart", "1..2", "1..2"},
        NormalizationCase{"TrailingDot", "1.2.3.", "1.2.3."},
        NormalizationCase{"BracketedIpv4", "[192.0.2.1]", "[192.0.2.1]"},
        // forms that are IPv4 only with hexadecimal or octal parts fail as a whole
        NormalizationCase{"HexTwoParts", "0x7f.1", "0x7f.1"}, NormalizationCase{"HexSecondPart", "1.0x1", "1.0x1"},
        NormalizationCase{"UpperCaseHex", "0XFFFFFFFF", "0XFFFFFFFF"},
        NormalizationCase{"OctalPart", "0377.0.0.1", "0377.0.0.1"},
        NormalizationCase{"SixteenDigits", "0000000000000001", "0000000000000001"},
        // but leading zeros alone are decimal, up to fifteen characters
        NormalizationCase{"LeadingZeroNotOctal", "0177.0.0.1", "177.0.0.1"},
        NormalizationCase{"FifteenDigits", "000000000000001", "0.0.0.1"},
        NormalizationCase{"LeadingZeroBefore255", "0255.0.0.1", "255.0.0.1"},
        // IPv6 in any standard form, brackets, numeric zones
        NormalizationCase{"Ipv6UpperCase", "2001:DB8::1", "2001:db8:0:0:0:0:0:1"},
        NormalizationCase{"Ipv6Bracketed", "[2001:db8::1]", "2001:db8:0:0:0:0:0:1"},
        NormalizationCase{"Ipv6FullForm", " 2001:0db8:0000:0000:0000:0000:0000:0001 ", "2001:db8:0:0:0:0:0:1"},
        NormalizationCase{"Ipv6Unspecified", "::", "0:0:0:0:0:0:0:0"},
        NormalizationCase{"Ipv6Loopback", "::1", "0:0:0:0:0:0:0:1"},
        NormalizationCase{"Ipv6TrailingGap", "1::", "1:0:0:0:0:0:0:0"},
        NormalizationCase{"Ipv6GapOfOneGroup", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        NormalizationCase{"Ipv6EmbeddedIpv4", "::192.0.2.1", "0:0:0:0:0:0:c000:201"},
        NormalizationCase{"Ipv6Nat64", "64:ff9b::192.0.2.1", "64:ff9b:0:0:0:0:c000:201"},
        NormalizationCase{"Ipv6Zone", "fe80::1%2", "fe80:0:0:0:0:0:0:1%2"},
        NormalizationCase{"Ipv6ZoneLeadingZeros", "fe80::1%0002", "fe80:0:0:0:0:0:0:1%2"},
        NormalizationCase{"Ipv6BracketedZone", "[fe80::1%2]", "fe80:0:0:0:0:0:0:1%2"},
        // IPv4-mapped, in any form, is its IPv4 address
        NormalizationCase{"MappedIpv4", "::ffff:192.0.2.1", "192.0.2.1"},
        NormalizationCase{"MappedIpv4InHex", "::FFFF:c000:0201", "192.0.2.1"},
        NormalizationCase{"MappedIpv4Bracketed", "[::ffff:192.0.2.1]", "192.0.2.1"},
        // malformed IPv6 stays as trimmed
        NormalizationCase{"Ipv6BadGroup", "2001:db8::zz", "2001:db8::zz"},
        NormalizationCase{"Ipv6NineGroups", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
        NormalizationCase{"Ipv6GapAfterEightGroups", "1:2:3:4:5:6:7:8::", "1:2:3:4:5:6:7:8::"},
        NormalizationCase{"Ipv6TripleColon", "1:::2", "1:::2"},
        NormalizationCase{"Ipv6LeadingSingleColon", ":1::", ":1::"},
        NormalizationCase{"Ipv6TrailingSingleColon", "1::2:", "1::2:"},
        NormalizationCase{"Ipv6GroupTooLong", "12345::", "12345::"},
        NormalizationCase{"MappedThreeParts", "::ffff:1.2.3", "::ffff:1.2.3"},
        NormalizationCase{"MappedPartAbove255", "::ffff:1.2.3.256", "::ffff:1.2.3.256"},
        NormalizationCase{"Ipv6EmptyZone", "fe80::1%", "fe80::1%"},
        NormalizationCase{"MappedWithZone", "::ffff:192.0.2.1%1", "::ffff:192.0.2.1%1"},
        NormalizationCase{"Ipv6NamedZone", "fe80::1%no-such-interface0", "fe80::1%no-such-interface0"},
        NormalizationCase{"Ipv6UnclosedBracket", "[2001:db8::1", "[2001:db8::1"},
        NormalizationCase{"EmptyBrackets", "[]", "[]"},
        NormalizationCase{"BracketedName", "[host.example]", "[host.example]"},
        // names are kept as trimmed when nothing is looked up
        NormalizationCase{"NameTrimmed", " collector.example ", "collector.example"},
        NormalizationCase{"NameWithBlank", "a b", "a b"},
        NormalizationCase{"EmbeddedNul", std::string("192.0.2.1\0x", 11), std::string("192.0.2.1\0x", 11)},
        NormalizationCase{"NotUtf8", "\xff\xfe", "\xff\xfe"}),
    [](const auto& info) { return info.param.name; });

TEST(IpTextTest, NormalizationUsesTheFirstAddressOfALookupOnlyForNames) {
    std::vector<std::string> asked;
    const HostNameLookup lookup = [&](const std::string& name) {
        asked.push_back(name);
        if (name == "dual.example") {
            return std::vector{IpAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05}),
                               IpAddress::ipv4(192, 0, 2, 5)};
        }
        return std::vector<IpAddress>{};
    };
    EXPECT_EQ(normalizeIpTextUsing(" dual.example ", lookup), "2001:db8:0:0:0:0:0:5");
    EXPECT_EQ(normalizeIpTextUsing("gone.example", lookup), "gone.example");
    EXPECT_EQ(normalizeIpTextUsing("192.0.2.256", lookup), "192.0.2.256");
    // Literals, and texts that fail as literals, never reach the resolver.
    EXPECT_EQ(normalizeIpTextUsing("10.1", lookup), "10.0.0.1");
    EXPECT_EQ(normalizeIpTextUsing("0x7f.0.0.1", lookup), "0x7f.0.0.1");
    EXPECT_EQ(normalizeIpTextUsing("2001:db8::zz", lookup), "2001:db8::zz");
    EXPECT_EQ(normalizeIpTextUsing("   ", lookup), "");
    EXPECT_EQ(normalizeIpTextUsing("0377.0.0.1", lookup), "0377.0.0.1");
    EXPECT_EQ(normalizeIpTextUsing("0xffffffff", lookup), "0xffffffff");
    // No address even with hexadecimal or octal parts: these are names to the resolver.
    EXPECT_EQ(normalizeIpTextUsing("0400.0.0.1", lookup), "0400.0.0.1");
    EXPECT_EQ(normalizeIpTextUsing("0x100000000", lookup), "0x100000000");
    EXPECT_EQ(normalizeIpTextUsing("0x10000000000000000", lookup), "0x10000000000000000");
    EXPECT_EQ(asked, (std::vector<std::string>{"dual.example", "gone.example", "192.0.2.256", "0400.0.0.1",
                                               "0x100000000", "0x10000000000000000"}));
}

TEST(IpTextTest, FamilyOfLiteralsAndTheColonRuleWithoutLookup) {
    struct Case {
        std::string text;
        bool ipv6;
    };
    for (const auto& [text, ipv6] : std::vector<Case>{{"192.0.2.1", false},
                                                      {"10.1", false},
                                                      {"2001:db8::1", true},
                                                      {"[2001:db8::1]", true},
                                                      {"fe80::1%2", true},
                                                      {"::ffff:192.0.2.1", false},
                                                      {"::192.0.2.1", true},
                                                      {"2001:db8::zz", true},
                                                      {"0x7f.0.0.1", false},
                                                      {"monitor.example", false},
                                                      {"", false},
                                                      {" 192.0.2.1 ", false},
                                                      {" 2001:db8::1 ", true},
                                                      {" ::ffff:192.0.2.1 ", true}}) {
        EXPECT_EQ(isIpv6(text, false), ipv6) << "text: [" << text << "]";
    }
}

TEST(IpTextTest, FamilyOfANameCountsIpv4AnswersFirst) {
    const auto v6 = IpAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05});
    const HostNameLookup lookup = [&](const std::string& name) {
        if (name == "dual.example") {
            return std::vector{v6, IpAddress::ipv4(192, 0, 2, 5)};
        }
        if (name == "v6.example") {
            return std::vector{v6};
        }
        return std::vector<IpAddress>{};
    };
    EXPECT_FALSE(isIpv6Using("dual.example", lookup));
    EXPECT_TRUE(isIpv6Using("v6.example", lookup));
    EXPECT_FALSE(isIpv6Using("gone.example", lookup));
    EXPECT_TRUE(isIpv6Using("gone:example", lookup));
}

TEST(IpTextTest, LiteralReadingKinds) {
    EXPECT_EQ(readIpLiteral("192.0.2.1").kind, IpLiteralReading::Kind::ADDRESS);
    EXPECT_EQ(readIpLiteral("192.0.2.1").address, IpAddress::ipv4(192, 0, 2, 1));
    EXPECT_EQ(readIpLiteral("fe80::1%7").address.zone, "7");
    EXPECT_EQ(readIpLiteral("host.example").kind, IpLiteralReading::Kind::NOT_LITERAL);
    EXPECT_EQ(readIpLiteral("192.0.2.256").kind, IpLiteralReading::Kind::NOT_LITERAL);
    EXPECT_EQ(readIpLiteral("0x7f.0.0.1").kind, IpLiteralReading::Kind::INVALID);
    EXPECT_EQ(readIpLiteral("[x]").kind, IpLiteralReading::Kind::INVALID);
    EXPECT_EQ(readIpLiteral(std::string("a\0", 2)).kind, IpLiteralReading::Kind::INVALID);
}

// An interface of this host with a link-local IPv6 address, and whether it also has a
// site-local one.
std::optional<std::string> interfaceWithLinkLocalAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (auto* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* bytes = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr;
            if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) {
                found = entry->ifa_name;
            }
        }
    }
    freeifaddrs(list);
    return found;
}

TEST(IpTextTest, InterfaceZonesNeedASuitableAddressOnThatInterface) {
    const auto name = interfaceWithLinkLocalAddress();
    if (!name) {
        GTEST_SKIP() << "no interface with a link-local IPv6 address on this host";
    }
    EXPECT_EQ(normalizeIpText("fe80::1%" + *name, false), "fe80:0:0:0:0:0:0:1%" + *name);
    EXPECT_EQ(normalizeIpText("2001:db8::1%" + *name, false), "2001:db8:0:0:0:0:0:1%" + *name);
    EXPECT_TRUE(isIpv6("fe80::1%" + *name, false));
}

TEST(IpTextTest, TheHostResolverAnswersFromTheHostsFile) {
    const auto addresses = lookUpHostName("localhost");
    ASSERT_FALSE(addresses.empty());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), IpAddress::ipv4(127, 0, 0, 1)), addresses.end());
    EXPECT_FALSE(isIpv6("localhost"));
    EXPECT_TRUE(lookUpHostName("").empty());

    // A list is answered in its order, each name as on its own.
    const auto answers = lookUpHostNames({"localhost", "", "localhost", std::string("local\0host", 10)});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], addresses);
    EXPECT_TRUE(answers[1].empty());
    EXPECT_EQ(answers[2], addresses);
    EXPECT_TRUE(answers[3].empty());
    EXPECT_TRUE(lookUpHostNames({}).empty());
}

TEST(IpTextTest, ALookupPastItsDeadlineIsGivenUp) {
    // With no time at all the lookup is abandoned while the resolver may still work on it; the
    // request must outlive the call safely and be freed later.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        const auto addresses = lookUpHostName("localhost", std::chrono::milliseconds(0));
        EXPECT_TRUE(addresses.empty() || addresses.front().toCanonicalText() == "127.0.0.1");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(lookUpHostName("localhost").empty());
}

TEST(IpTextTest, ALookupEndsWhenTheProcessStops) {
    auto& token = common::StopToken::process();
    token.requestStop();
    EXPECT_THROW(lookUpHostName("localhost"), common::InterruptedError);
    token.reset();
}

TEST(IpTextTest, AnyTextGivesAStableResultWithoutThrowing) {
    std::mt19937 random(20240501);
    const std::string alphabet = "0123456789abcdefxX.:%[] \t";
    std::vector<std::string> texts = {std::string(100000, '1'), "0" + std::string(5000, '7'),
                                      "0x" + std::string(40, 'f'), std::string(3000, ':'),
                                      "[" + std::string(2000, 'a') + "]"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) {
            text += random() % 10 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        std::string once;
        ASSERT_NO_THROW(once = normalizeIpText(text, false)) << text;
        ASSERT_NO_THROW(isIpv6(text, false)) << text;
        EXPECT_EQ(normalizeIpText(once, false), once) << "[" << text << "]";
    }
}

TEST(IpTextTest, CanonicalTexts) {
    EXPECT_EQ(IpAddress::ipv4(0, 10, 255, 7).toCanonicalText(), "0.10.255.7");
    EXPECT_EQ(
        IpAddress::ipv6({0xab, 0xcd, 0x0f, 0xff, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "eth0").toCanonicalText(),
        "abcd:fff:10:0:0:0:0:1%eth0");
}

}  // namespace
}  // namespace halyard::host
