/*
 * Translates session states to and from text through one table. Writing indexes it by enum value.
 * Reading scans it for either spelling and falls back to UNKNOWN.
 */
#include "controller/BgpSessionState.hpp"

#include <array>
#include <utility>

namespace halyard::controller {

namespace {
struct Entry {
    BgpSessionState state;
    std::string_view name;
    std::string_view wire;
};
// Rows must stand in enum order, because toWire and toName use the enum value as the index:
// OPEN_SENT is 5 and row 5 holds it. A new state needs its row at the same position.
constexpr std::array<Entry, 8> kStates{{
    {BgpSessionState::UNKNOWN, "UNKNOWN", "Unknown"},
    {BgpSessionState::ACTIVE, "ACTIVE", "Active"},
    {BgpSessionState::ESTABLISHED, "ESTABLISHED", "Established"},
    {BgpSessionState::IDLE, "IDLE", "Idle"},
    {BgpSessionState::CONNECT, "CONNECT", "Connect"},
    {BgpSessionState::OPEN_SENT, "OPEN_SENT", "OpenSent"},
    {BgpSessionState::OPEN_CONFIRM, "OPEN_CONFIRM", "OpenConfirm"},
    {BgpSessionState::DOWN, "DOWN", "Down"},
}};
}  // namespace

std::string_view toWire(BgpSessionState state) {
    return kStates[static_cast<std::size_t>(state)].wire;
}

std::string_view toName(BgpSessionState state) {
    return kStates[static_cast<std::size_t>(state)].name;
}

BgpSessionState bgpSessionStateFrom(std::optional<std::string_view> text) {
    if (!text) {
        return BgpSessionState::UNKNOWN;
    }
    for (const auto& entry : kStates) {
        if (*text == entry.wire || *text == entry.name) {
            return entry.state;
        }
    }
    return BgpSessionState::UNKNOWN;
}

}  // namespace halyard::controller
