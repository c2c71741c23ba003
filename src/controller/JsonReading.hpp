// Small helpers shared by the readers of outside JSON (the check-in answer, the identity file).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace halyard::controller {

// The parser's message without its "[json.exception...]" tag, its position and the text it last
// read: that text can be a fragment of a secret (an unterminated token string, say), and messages
// end up in log lines. Takes the parser's other error too, the out-of-range error of a number
// beyond any double ("1e400"), whose quoted number is left out as well.
std::string describeParseError(const nlohmann::json::exception& error);

}  // namespace halyard::controller
