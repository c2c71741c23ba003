#include "host/HostNameResolver.hpp"

#include <gtest/gtest.h>

#include "common/Text.hpp"
#include "support/ScriptedNameLookup.hpp"

namespace halyard::host {
namespace {

TEST(HostNameResolverTest, FiftyNamesThatNoServerAnswersCostOneBoundedWait) {
    testing::ScriptedNameLookup silent;
    HostNameResolver resolver(silent);
    const auto cycle = resolver.cycle();
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) {
        texts.push_back(" host-" + std::to_string(i) + ".invalid\t");
    }
    // Literals, blanks, near-literals and repeats need no lookup of their own.
    texts.insert(texts.end(), {"192.0.2.1", "[2001:db8::1]", "", "  ", "0x7f.0.0.1", "2001:db8::zz", "host-7.invalid"});
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const auto lookup = resolver.lookup();
    lookup.lookUpAhead(views);
    ASSERT_EQ(silent.calls.size(), 1u);
    EXPECT_EQ(silent.calls[0].size(), 50u);
    EXPECT_EQ(silent.calls[0].front(), "host-0.invalid");

    // Every use afterwards is answered from that wait, with today's results.
    for (const auto& text : texts) {
        EXPECT_EQ(normalizeIpTextUsing(text, lookup), normalizeIpText(text, false)) << text;
        EXPECT_EQ(isIpv6Using(std::string(common::trim(text)), lookup), isIpv6(common::trim(text), false)) << text;
    }
    // Texts with white space in them, as the rendering's family test asks with an address as
    // given, are no names any resolver looks up: the colon decides at once.
    EXPECT_FALSE(isIpv6Using(" host-0.invalid\t", lookup));
    EXPECT_FALSE(isIpv6Using(" 192.0.2.9 ", lookup));
    EXPECT_TRUE(isIpv6Using(" 2001:db8::9", lookup));
    lookup.lookUpAhead(views);
    EXPECT_EQ(silent.calls.size(), 1u);
}

TEST(HostNameResolverTest, AnswersServeTheWholeCycleAndAreForgottenAtItsEnd) {
    testing::ScriptedNameLookup dns;
    dns.answers["dual.example"] = {IpAddress::ipv4(192, 0, 2, 5),
                                   IpAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})};
    dns.answers["v6.example"] = {IpAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6})};
    HostNameResolver resolver(dns);
    const auto lookup = resolver.lookup();
    {
        const auto cycle = resolver.cycle();
        // A name not asked for ahead is looked up on its own, once.
        EXPECT_EQ(normalizeIpTextUsing(" dual.example ", lookup), "192.0.2.5");
        EXPECT_EQ(normalizeIpTextUsing("dual.example", lookup), "192.0.2.5");
        // The name has both address kinds; the IPv4 one, listed first, decides here and in the
        // text above.
        EXPECT_FALSE(isIpv6Using("dual.example", lookup));
        ASSERT_EQ(dns.calls.size(), 1u);
        EXPECT_EQ(dns.calls[0], std::vector<std::string>{"dual.example"});

        lookup.lookUpAhead({"dual.example", "v6.example", "gone.example"});
        ASSERT_EQ(dns.calls.size(), 2u);
        // dual.example is already answered in this cycle, so it is left out of the batch.
        EXPECT_EQ(dns.calls[1], (std::vector<std::string>{"v6.example", "gone.example"}));
        EXPECT_EQ(normalizeIpTextUsing("v6.example", lookup), "2001:db8:0:0:0:0:0:6");
        EXPECT_TRUE(isIpv6Using("v6.example", lookup));
        // A name without an answer keeps its own text.
        EXPECT_EQ(normalizeIpTextUsing("gone.example", lookup), "gone.example");
        EXPECT_EQ(dns.calls.size(), 2u);
    }
    // A new cycle sees changed answers.
    dns.answers["v6.example"] = {IpAddress::ipv4(192, 0, 2, 6)};
    const auto cycle = resolver.cycle();
    EXPECT_EQ(normalizeIpTextUsing("v6.example", lookup), "192.0.2.6");
    EXPECT_EQ(dns.calls.size(), 3u);
}

}  // namespace
}  // namespace halyard::host
