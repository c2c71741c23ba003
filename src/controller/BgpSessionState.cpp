#include "controller/BgpSessionState.hpp"

#include "common/EnumNames.hpp"

namespace halyard::controller {

namespace {
constexpr auto kNames = common::enumNames<BgpSessionState>({
    {BgpSessionState::UNKNOWN, "UNKNOWN"},
    {BgpSessionState::ACTIVE, "ACTIVE"},
    {BgpSessionState::ESTABLISHED, "ESTABLISHED"},
    {BgpSessionState::IDLE, "IDLE"},
    {BgpSessionState::CONNECT, "CONNECT"},
    {BgpSessionState::OPEN_SENT, "OPEN_SENT"},
    {BgpSessionState::OPEN_CONFIRM, "OPEN_CONFIRM"},
    {BgpSessionState::DOWN, "DOWN"},
});
constexpr auto kWireTexts = common::enumNames<BgpSessionState>({
    {BgpSessionState::UNKNOWN, "Unknown"},
    {BgpSessionState::ACTIVE, "Active"},
    {BgpSessionState::ESTABLISHED, "Established"},
    {BgpSessionState::IDLE, "Idle"},
    {BgpSessionState::CONNECT, "Connect"},
    {BgpSessionState::OPEN_SENT, "OpenSent"},
    {BgpSessionState::OPEN_CONFIRM, "OpenConfirm"},
    {BgpSessionState::DOWN, "Down"},
});
}  // namespace

std::string_view toWire(BgpSessionState state) {
    return kWireTexts.nameOf(state);
}

std::string_view toName(BgpSessionState state) {
    return kNames.nameOf(state);
}

BgpSessionState bgpSessionStateFrom(std::optional<std::string_view> text) {
    if (!text) {
        return BgpSessionState::UNKNOWN;
    }
    // No wire text is also a constant name, so which of the two is tried first decides nothing.
    if (auto state = kWireTexts.valueOf(*text)) {
        return *state;
    }
    return kNames.valueOf(*text).value_or(BgpSessionState::UNKNOWN);
}

}  // namespace halyard::controller
