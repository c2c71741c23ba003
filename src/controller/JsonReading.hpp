// Small helpers shared by the readers of outside JSON (the check-in answer, the identity file).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace halyard::controller {

// The parser's message without its "[json.exception...]" tag, its position and the text it last
// read: that text can be a fragment of a secret (an unterminated token string, say), and messages
// end up in log lines.
std::string describeParseError(const nlohmann::json::parse_error& error);

}  // namespace halyard::controller
