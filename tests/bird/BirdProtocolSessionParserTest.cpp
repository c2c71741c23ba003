#include "bird/BirdProtocolSessionParser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "common/Regex.hpp"
#include "common/Text.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace halyard::bird {

namespace {

using controller::BgpSessionPayload;
using controller::BgpSessionState;

std::string fixture(const std::string& name) {
    return testing::TempDir::read(HALYARD_FIXTURES_DIR "/bird/" + name);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

BgpSessionPayload session(const std::string& address, BgpSessionState state, std::int64_t since) {
    return BgpSessionPayload{address, state, since, false};
}

// Berlin: CET/CEST, so local stamps differ from UTC and both daylight-saving changes exist.
// 2024-05-01T22:30:00Z is already 2024-05-02 in Berlin.
class BirdProtocolSessionParserTest : public ::testing::Test {
protected:
    testing::ManualClock clock_{testing::ManualClock::Instant(std::chrono::seconds(1714602600)), "Europe/Berlin"};
    BirdProtocolSessionParser parser_{clock_};
};

constexpr const char* kTitle =
    "BIRD 2.0.12 ready.\n"
    "Access restricted\n"
    "Name       Proto      Table      State  Since         Info\n"
    "device1    Device     ---        up     2024-05-01 10:00:00.000  \n";

constexpr const char* kMonitor12 =
    "customer_router_12_v4 BGP        ---        up     2024-05-01 10:00:05.456  Established   \n"
    "  BGP state:          Established\n"
    "    Neighbor address: 192.0.2.10\n"
    "    Neighbor AS:      65001\n"
    "    Local AS:         64512\n";

}  // namespace

TEST_F(BirdProtocolSessionParserTest, RecordedRibInListingGivesTheMonitorSessionsInListingOrder) {
    // Recorded from BIRD 2.0.12 (see fixtures/bird/README.md); its stamps are Berlin local time here.
    auto sessions = parser_.parseManagedSessions(fixture("rib-in-show-protocols-all.txt"));
    EXPECT_EQ(sessions, (std::vector<BgpSessionPayload>{
                            session("127.0.0.2", BgpSessionState::ESTABLISHED, 1797839757),
                            session("127.0.0.4", BgpSessionState::ACTIVE, 1797839753),
                            session("127.0.0.5", BgpSessionState::DOWN, 1797839753),
                            session("2001:db8::14", BgpSessionState::ACTIVE, 1797839753),
                        }));
}

TEST_F(BirdProtocolSessionParserTest, RecordedListingReadsTheSameWithOtherLineEndsAndWithoutFinalBreak) {
    auto original = fixture("rib-in-show-protocols-all.txt");
    auto expected = parser_.parseManagedSessions(original);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(parser_.parseManagedSessions(replaceAll(original, "\n", "\r\n")), expected);
    EXPECT_EQ(parser_.parseManagedSessions(replaceAll(original, "\n\n", "\n \t \n\n\n")), expected);
    auto trimmedEnd = original.substr(0, original.find_last_not_of('\n') + 1);
    EXPECT_EQ(parser_.parseManagedSessions(trimmedEnd), expected);
}

TEST_F(BirdProtocolSessionParserTest, RecordedLocRibListingHasNoMonitorSession) {
    // Its only BGP protocol is rib_in_rc_v4, the collector's internal session.
    EXPECT_TRUE(parser_.parseManagedSessions(fixture("loc-rib-show-protocols-all.txt")).empty());
}

TEST_F(BirdProtocolSessionParserTest, MonitorBlockGivesAddressStateAndLocalSince) {
    auto result = parser_.parseManagedSessions(std::string(kTitle) + "\n" + kMonitor12);
    EXPECT_EQ(result, (std::vector{session("192.0.2.10", BgpSessionState::ESTABLISHED, 1714550405)}));
}

TEST_F(BirdProtocolSessionParserTest, TheProtocolSharingTheTitleBlockIsNeverReported) {
    std::string listing = "BIRD 2.0.12 ready.\nName       Proto      Table      State  Since         Info\n" +
                          std::string(kMonitor12) + "\n" + replaceAll(kMonitor12, "12_v4", "13_v4");
    auto result = parser_.parseManagedSessions(listing);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(parser_.parseProtocolBlock(kMonitor12)->ipAddress, "192.0.2.10");
}

TEST_F(BirdProtocolSessionParserTest, OnlyMonitorBgpProtocolsAreReported) {
    struct Case {
        std::string header;
        bool reported;
    };
    const Case cases[] = {
        {"customer_router_12_v4 BGP ---  up  2024-05-01 10:00:05.456  Established", true},
        {"customer_router_0_v6  BGP ---  up  2024-05-01 10:00:05.456  Established", true},
        {"loc_rib_rc_v4         BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"rib_in_rc_v4          BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"rib_in_rc_v6          BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_12_v4 Kernel master4  up  2024-05-01 10:00:05.456", false},
        {"customer_router_12_v4 BMP ---  up  2024-05-01 10:00:05.456", false},
        {"customer_router_12_v4 bgp ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_x_v4  BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_12_v5 BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_12_v4_old BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"my_customer_router_12_v4 BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"bgp1                  BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router__v4   BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_1_v   BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_1v4   BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        // Only ASCII digits make an id.
        {"customer_router_\xD9\xA3_v4 BGP ---  up  2024-05-01 10:00:05.456  Established", false},
        {"customer_router_\xC2\xB2_v4 BGP ---  up  2024-05-01 10:00:05.456  Established", false},
    };
    for (const auto& c : cases) {
        auto block = c.header + "\n  BGP state:          Established\n    Neighbor address: 192.0.2.10\n";
        EXPECT_EQ(parser_.parseProtocolBlock(block).has_value(), c.reported) << c.header;
    }
}

TEST_F(BirdProtocolSessionParserTest, StateFallsBackToInfoThenToNextLineThenToUnknown) {
    struct Case {
        std::string block;
        BgpSessionState state;
    };
    const Case cases[] = {
        // The BGP state line wins over the Info text.
        {"customer_router_1_v4 BGP --- start 2024-05-01 10:00:05.456 Established\n"
         "  BGP state:          Active\n    Neighbor address: 192.0.2.1\n",
         BgpSessionState::ACTIVE},
        // Without a BGP state line the Info text counts.
        {"customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456  Established   \n"
         "    Neighbor address: 192.0.2.1\n",
         BgpSessionState::ESTABLISHED},
        // Without Info text the header runs on into the next line: the neighbor line, unknown.
        {"customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456  \n    Neighbor address: 192.0.2.1\n",
         BgpSessionState::UNKNOWN},
        // The wire texts and the constant names are both known; anything else is not.
        {"customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456 OpenConfirm\n  Neighbor address: 192.0.2.1",
         BgpSessionState::OPEN_CONFIRM},
        {"customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456 x\n  BGP state: OPEN_SENT\n"
         "  Neighbor address: 192.0.2.1",
         BgpSessionState::OPEN_SENT},
        {"customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456 x\n  BGP state: established\n"
         "  Neighbor address: 192.0.2.1",
         BgpSessionState::UNKNOWN},
        // Neither a state line nor any text after the header: "Unknown".
        {"    Neighbor address: 192.0.2.1\ncustomer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456",
         BgpSessionState::UNKNOWN},
    };
    for (const auto& c : cases) {
        auto result = parser_.parseProtocolBlock(c.block);
        ASSERT_TRUE(result.has_value()) << c.block;
        EXPECT_EQ(result->state, c.state) << c.block;
        EXPECT_EQ(result->ipAddress, "192.0.2.1");
    }
}

TEST_F(BirdProtocolSessionParserTest, BlocksWithoutUsableNeighborAddressGiveNoRecord) {
    const std::string header = "customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456 Established\n";
    EXPECT_FALSE(parser_.parseProtocolBlock(header + "  BGP state: Established\n    Neighbor AS: 65001\n"));
    EXPECT_FALSE(parser_.parseProtocolBlock(header + "  BGP state: Established\n    Neighbor address:   "));
    // A blank address line is never completed by the line below it.
    EXPECT_FALSE(parser_.parseProtocolBlock(header + "    Neighbor address:   \n    Neighbor AS:      65001\n"));
    EXPECT_FALSE(parser_.parseProtocolBlock("no header at all\n"));
    // A label inside another line is no detail line; the detail line after it still counts.
    const auto labelsInText = parser_.parseProtocolBlock(
        "customer_router_1_v4 BGP --- up 2024-05-01 10:00:05.456 Neighbor address: 1.1.1.1 BGP state: Idle\n"
        "  Description: BGP state: Active Neighbor address: 2.2.2.2\n"
        "\t\n  BGP state: Established\n    Neighbor address: 192.0.2.1\n");
    ASSERT_TRUE(labelsInText);
    EXPECT_EQ(labelsInText->ipAddress, "192.0.2.1");
    EXPECT_EQ(labelsInText->state, controller::BgpSessionState::ESTABLISHED);
    EXPECT_FALSE(parser_.parseProtocolBlock(""));
}

TEST_F(BirdProtocolSessionParserTest, NeighborAddressIsTrimmedButOtherwiseUnchanged) {
    auto result = parser_.parseProtocolBlock(
        "customer_router_1_v6 BGP --- up 2024-05-01 10:00:05.456 Established\n"
        "    Neighbor address: \xC2\xA0 2001:DB8:0::0001%eth0 \xC2\xA0\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ipAddress, "2001:DB8:0::0001%eth0");
    EXPECT_FALSE(result->hasReset);
}

TEST_F(BirdProtocolSessionParserTest, SameNeighborTwiceGivesTwoRecords) {
    auto second = replaceAll(replaceAll(kMonitor12, "12_v4", "13_v4"), "Established", "Idle");
    auto result = parser_.parseManagedSessions(std::string(kTitle) + "\n" + kMonitor12 + "\n\n" + second);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].ipAddress, result[1].ipAddress);
    EXPECT_EQ(result[1].state, BgpSessionState::IDLE);
}

TEST_F(BirdProtocolSessionParserTest, SinceTexts) {
    struct Case {
        std::string text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"   ", 0},
        {"1714550405", 1714550405},
        {" 1714550405 ", 1714550405},
        {"4294967295", 4294967295},
        {"4294967296", 4294967},
        {"1714550405456", 1714550405},
        {"-5", -5},
        {"+7", 7},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", 9223372036854775},
        {"9223372036854775808", 0},
        {"12a", 0},
        {"-", 0},
        // Local date and time in the clock's zone (CEST, +02:00), fraction dropped.
        {"2024-05-01 10:00:05", 1714550405},
        {"2024-05-01 10:00:05.456", 1714550405},
        {"2024-05-01 10:00:05.5", 1714550405},
        {"2024-05-01 10:00:05.05", 1714550405},
        {"2024-05-01 10:00:05.", 0},
        {"2024-05-01 10:00:05.1234", 0},
        {"2024-05-01", 0},
        {"2024-05-01  10:00:05", 0},
        {"2024-05-01T10:00:05", 0},
        {"2024-5-01 10:00:05", 0},
        {"2024-02-30 10:00:05", 0},
        {"2024-05-01 24:00:00", 0},
        // In the spring gap the time moves later by the gap; in the autumn overlap the earlier
        // offset (summer time) counts.
        {"2024-03-31 02:30:00", 1711848600},
        {"2024-10-27 02:30:00", 1729989000},
        // A time of day is put on the clock's date in its zone: 2024-05-02 in Berlin.
        {"10:00:05", 1714636805},
        {"10:00:05.5", 1714636805},
        {"23:59:59", 1714600799 + 86400},
        {"1:00:05", 0},
        {"10:00", 0},
        {"Since", 0},
        // The milliseconds rule applies to every parsed value: 2200-01-01 00:00 CET is 2^32 or more.
        {"2200-01-01 01:00:00", 7258118400 / 1000},
        // Years of five or more digits: the calendar and the zone's rules go on (summer time in
        // July), and the milliseconds rule applies as to any other value.
        {"50000-01-01 01:00:00", 1515680380800 / 1000},
        {"50000-07-01 12:00:00.5", 1515696141600 / 1000},
        {"32768-01-01 01:00:00", 971890963200 / 1000},
        {"02024-05-01 10:00:05", 1714550405},
        {"0000-01-01 10:00:05", 0},
        {"300000000000-01-01 00:00:00", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser_.parseSince(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(BirdProtocolSessionParserTest, TimeOfDayFollowsTheClocksCurrentDate) {
    clock_.set(testing::ManualClock::Instant(std::chrono::seconds(1714550405)));  // 2024-05-01 10:00:05 CEST
    EXPECT_EQ(parser_.parseSince("10:00:05"), 1714550405);
    // Later than now is still today.
    EXPECT_EQ(parser_.parseSince("11:00:05"), 1714550405 + 3600);
}

TEST_F(BirdProtocolSessionParserTest, ArbitraryInputNeverFails) {
    EXPECT_TRUE(parser_.parseManagedSessions("").empty());
    EXPECT_TRUE(parser_.parseManagedSessions("\n\n\n").empty());
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7919) % 256);
    EXPECT_TRUE(parser_.parseManagedSessions(binary).empty());
    // One very long line, and a monitor block with a megabyte of Info text.
    EXPECT_TRUE(parser_.parseManagedSessions(std::string(8 << 20, 'x')).empty());
    std::string longInfo = "customer_router_12_v4 BGP --- up 2024-05-01 10:00:05.456 " + std::string(1 << 20, 'y') +
                           "\n  BGP state: Established\n    Neighbor address: 192.0.2.10\n";
    EXPECT_EQ(parser_.parseManagedSessions(std::string(kTitle) + "\n" + longInfo).size(), 1u);
    std::string words;
    for (int i = 0; i < 200000; ++i)
        words += "a b\n";
    EXPECT_TRUE(parser_.parseManagedSessions(words).empty());
    // NUL bytes and a block cut off in the middle of its header.
    EXPECT_TRUE(parser_.parseManagedSessions(std::string("customer_router_1_v4 BGP\0---", 28)).empty());
}

// The listing is cut into blocks by a scan rather than by the separator pattern "\n\s*\n": the
// blocks, and so the sessions, must be those that splitting at the pattern's matches gives, for
// every mix of line breaks, blanks, tabs, CR, VT and FF between and inside the blocks.
TEST_F(BirdProtocolSessionParserTest, BlocksAreThoseOfTheSeparatorPattern) {
    const common::Regex separator(R"(\n\s*\n)");
    const auto bySeparator = [&](std::string_view listing) {
        std::vector<BgpSessionPayload> sessions;
        for (std::string_view block : separator.split(listing)) {
            if (auto found = parser_.parseProtocolBlock(block)) {
                sessions.push_back(*found);
            }
        }
        return sessions;
    };
    const std::vector<std::string> gaps = {"\n",        "\n\n", "\n \n",    "\n\t\n\n", "\r\n\r\n", "\n\r\n", "\n\v\n",
                                           "\n\f \n  ", "\n  ", "\n\n\n\n", " \n\n ",   "\r\r",     ""};
    const std::vector<std::string> pieces = {
        kTitle,
        kMonitor12,
        "customer_router_13_v6 BGP --- up 10:00:05 Active\n  BGP state: Active\n    Neighbor address: 2001:db8::13",
        "customer_router_14_v4 BGP --- up 2024-05-01 10:00:05.456\n    Neighbor address: 192.0.2.14\n",
        "  BGP state:          Established\n    Neighbor address: 192.0.2.99\n",
        "kernel1 Kernel master4 up 2024-05-01 10:00:00.000\n  Channel ipv4\n",
        "customer_router_15_v4 BGP --- up 2024-05-01 10:00:05",
    };
    std::mt19937 random(20240501);
    for (int round = 0; round < 3000; ++round) {
        std::string listing;
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            listing += gaps[random() % gaps.size()];
            listing += pieces[random() % pieces.size()];
        }
        listing += gaps[random() % gaps.size()];
        ASSERT_EQ(parser_.parseManagedSessions(listing), bySeparator(listing)) << round << "\n" << listing;
    }
}

// A listing read as a command runner hands it over (in pieces of any size, what the reader took
// dropped from the front) gives the sessions of the whole listing, for every mix of separators,
// pieces that end inside a separator or inside a character, and bytes that are not UTF-8.
TEST_F(BirdProtocolSessionParserTest, AListingReadInPiecesGivesTheSessionsOfTheWhole) {
    const auto inPieces = [&](std::string_view listing, std::size_t pieceSize) {
        BirdProtocolSessionParser::ListingReader reader(parser_);
        std::string unread;
        for (std::size_t at = 0; at < listing.size(); at += pieceSize) {
            unread += listing.substr(at, pieceSize);
            const std::size_t taken = reader.read(unread);
            EXPECT_LE(taken, unread.size());
            unread.erase(0, taken);
        }
        return reader.finish(common::decodeUtf8Lossy(unread));
    };
    const std::vector<std::string> gaps = {"\n", "\n\n", "\n \n", "\n\t\n\n", "\r\n\r\n", "\n\n  ", " \n\n ", ""};
    const std::vector<std::string> pieces = {
        kTitle,
        kMonitor12,
        "customer_router_13_v6 BGP --- up 10:00:05 Active\n  BGP state: Active\n    Neighbor address: 2001:db8::13",
        "customer_router_14_v4 BGP --- up 2024-05-01 10:00:05.456 \xc3\xa9t\xe9\n    Neighbor address: 192.0.2.14\n",
        "customer_router_16_v4 BGP --- up 2024-05-01 10:00:05 \xf0\x9f\n  BGP state: \xff\n    Neighbor address: "
        "192.0.2.16\n",
    };
    std::mt19937 random(20241230);
    for (int round = 0; round < 400; ++round) {
        std::string listing;
        const int count = static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) {
            listing += gaps[random() % gaps.size()];
            listing += pieces[random() % pieces.size()];
        }
        listing += gaps[random() % gaps.size()];
        const auto whole = parser_.parseManagedSessions(common::decodeUtf8Lossy(listing));
        for (const std::size_t pieceSize :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{61}, std::size_t{4096}}) {
            ASSERT_EQ(inPieces(listing, pieceSize), whole) << round << " in pieces of " << pieceSize << "\n" << listing;
        }
    }
    const auto recorded = fixture("rib-in-show-protocols-all.txt");
    EXPECT_EQ(inPieces(recorded, 3), parser_.parseManagedSessions(recorded));
}

}  // namespace halyard::bird
