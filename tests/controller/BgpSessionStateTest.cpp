/*
 * Checks the translation between session states and their texts. A state has two spellings, the
 * wire text and the constant's name, and the parser takes both. Whatever it does not recognise, an
 * absent text included, becomes UNKNOWN and not an error, so callers get a state in each of these
 * cases.
 */
#include "controller/BgpSessionState.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace halyard::controller {

struct StateCase {
    std::string name;
    std::optional<std::string> text;
    BgpSessionState expected;
};

// The quotes keep an empty text apart from an absent one in failure output.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << (c.text ? "\"" + *c.text + "\"" : std::string("absent"));
}

class BgpSessionStateFromTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(BgpSessionStateFromTest, MatchesWireTextOrConstantNameExactly) {
    const auto& c = GetParam();
    // The parser takes an optional view, which does not own its characters. Here it points into
    // the parameter object, which outlives the call.
    EXPECT_EQ(bgpSessionStateFrom(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.expected);
}

// Matching is exact: "established" is neither the wire text nor the constant's name, and a blank
// on either side also leads to UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Texts, BgpSessionStateFromTest,
                         ::testing::Values(StateCase{"OpenSentWire", "OpenSent", BgpSessionState::OPEN_SENT},
                                           StateCase{"OpenSentName", "OPEN_SENT", BgpSessionState::OPEN_SENT},
                                           StateCase{"EstablishedWire", "Established", BgpSessionState::ESTABLISHED},
                                           StateCase{"EstablishedName", "ESTABLISHED", BgpSessionState::ESTABLISHED},
                                           StateCase{"OpenConfirmWire", "OpenConfirm", BgpSessionState::OPEN_CONFIRM},
                                           StateCase{"DownWire", "Down", BgpSessionState::DOWN},
                                           StateCase{"LowerCase", "established", BgpSessionState::UNKNOWN},
                                           StateCase{"LeadingBlank", " Established", BgpSessionState::UNKNOWN},
                                           StateCase{"TrailingBlank", "Established ", BgpSessionState::UNKNOWN},
                                           StateCase{"Empty", "", BgpSessionState::UNKNOWN},
                                           StateCase{"NoState", "Flapping", BgpSessionState::UNKNOWN},
                                           StateCase{"Absent", std::nullopt, BgpSessionState::UNKNOWN}),
                         [](const auto& info) { return info.param.name; });

TEST(BgpSessionStateTest, WireTextAndNameOfEveryConstant) {
    EXPECT_EQ(toWire(BgpSessionState::UNKNOWN), "Unknown");
    EXPECT_EQ(toWire(BgpSessionState::OPEN_CONFIRM), "OpenConfirm");
    EXPECT_EQ(toName(BgpSessionState::OPEN_CONFIRM), "OPEN_CONFIRM");
    // The list is written by hand, so a new constant is covered only once it is added here.
    // UNKNOWN comes back from unrecognised text too, which is why its wire text is also compared
    // literally above.
    for (auto state :
         {BgpSessionState::UNKNOWN, BgpSessionState::ACTIVE, BgpSessionState::ESTABLISHED, BgpSessionState::IDLE,
          BgpSessionState::CONNECT, BgpSessionState::OPEN_SENT, BgpSessionState::OPEN_CONFIRM, BgpSessionState::DOWN}) {
        EXPECT_EQ(bgpSessionStateFrom(toWire(state)), state);
        EXPECT_EQ(bgpSessionStateFrom(toName(state)), state);
    }
}

}  // namespace halyard::controller
