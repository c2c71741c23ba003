/*
 * Pins the mapping between session states and their two spellings, the wire text and the constant
 * name. The table covers parsing, including text that falls back to UNKNOWN; the last test goes
 * from constant to text and back.
 */
#include "controller/BgpSessionState.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace halyard::controller {

struct StateCase {
    std::optional<std::string> text;
    BgpSessionState expected;
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << (c.text ? "\"" + *c.text + "\"" : std::string("absent"));
}

class BgpSessionStateFromTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(BgpSessionStateFromTest, MatchesWireTextOrConstantNameExactly) {
    const auto& c = GetParam();
    // The view points into the string held by the test parameter, which outlives the call. An
    // absent text has to stay absent, not become an empty view, because both are cases of their
    // own.
    EXPECT_EQ(bgpSessionStateFrom(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.expected);
}

// Matching is exact: a change of case or a blank at either end already gives UNKNOWN, and no input
// here is expected to throw.
INSTANTIATE_TEST_SUITE_P(
    Texts, BgpSessionStateFromTest,
    ::testing::Values(
        StateCase{"OpenSent", BgpSessionState::OPEN_SENT}, StateCase{"OPEN_SENT", BgpSessionState::OPEN_SENT},
        StateCase{"Established", BgpSessionState::ESTABLISHED}, StateCase{"ESTABLISHED", BgpSessionState::ESTABLISHED},
        StateCase{"OpenConfirm", BgpSessionState::OPEN_CONFIRM}, StateCase{"Down", BgpSessionState::DOWN},
        StateCase{"established", BgpSessionState::UNKNOWN}, StateCase{" Established", BgpSessionState::UNKNOWN},
        StateCase{"Established ", BgpSessionState::UNKNOWN}, StateCase{"", BgpSessionState::UNKNOWN},
        StateCase{"Flapping", BgpSessionState::UNKNOWN}, StateCase{std::nullopt, BgpSessionState::UNKNOWN}));

TEST(BgpSessionStateTest, WireTextAndNameOfEveryConstant) {
    // Pinned by hand because the round trip below can't catch a wrong text for UNKNOWN:
    // unrecognised text parses to UNKNOWN as well.
    EXPECT_EQ(toWire(BgpSessionState::UNKNOWN), "Unknown");
    EXPECT_EQ(toWire(BgpSessionState::OPEN_CONFIRM), "OpenConfirm");
    EXPECT_EQ(toName(BgpSessionState::OPEN_CONFIRM), "OPEN_CONFIRM");
    // The list is written out, so a constant added to the enum is covered only once it is added
    // here.
    for (auto state :
         {BgpSessionState::UNKNOWN, BgpSessionState::ACTIVE, BgpSessionState::ESTABLISHED, BgpSessionState::IDLE,
          BgpSessionState::CONNECT, BgpSessionState::OPEN_SENT, BgpSessionState::OPEN_CONFIRM, BgpSessionState::DOWN}) {
        EXPECT_EQ(bgpSessionStateFrom(toWire(state)), state);
        EXPECT_EQ(bgpSessionStateFrom(toName(state)), state);
    }
}

}  // namespace halyard::controller
