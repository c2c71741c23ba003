// Small helpers shared by the readers of outside JSON (the check-in answer, the identity file).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::controller {

// The parser's message without its "[json.exception...]" tag, its position and the text it last
// read: that text can be a fragment of a secret (an unterminated token string, say), and messages
// end up in log lines. Takes the parser's other error too, the out-of-range error of a number
// beyond any double ("1e400"), whose quoted number is left out as well.
std::string describeParseError(const nlohmann::json::exception& error);

// The members `names` of the top-level object of `content`, each as text, in the order of
// `names`: a string's content, a number's JSON text as written (so an integer beyond 64 bits keeps
// every digit, 1.50 stays 1.50), true and false as "true" and "false". A null, an array, an
// object or an absent member gives nothing, and so does every member when the document is no
// object; of a name given twice the last member counts. Throws the parser's
// nlohmann::json::exception when `content` is not JSON.
std::vector<std::optional<std::string>> readTopLevelMembersAsText(std::string_view content,
                                                                  const std::vector<std::string_view>& names);

}  // namespace halyard::controller
