#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyard::controller {

// The state of a monitor's BGP session as reported to the controller.
enum class BgpSessionState { UNKNOWN, ACTIVE, ESTABLISHED, IDLE, CONNECT, OPEN_SENT, OPEN_CONFIRM, DOWN };

// The wire text ("OpenSent").
std::string_view toWire(BgpSessionState state);
// The constant name ("OPEN_SENT"), as log lines write it.
std::string_view toName(BgpSessionState state);
// Wire text, else constant name, exact and case-sensitive; UNKNOWN for anything else.
BgpSessionState bgpSessionStateFrom(std::optional<std::string_view> text);

}  // namespace halyard::controller
