// JSON text helpers for the documents of every cycle: writing text directly, where building a
// tree first and dumping it cost more than the text itself, and the checks that keep outside text
// the library would misread or blow up from its parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halyard::common {

// How deep arrays and objects may nest in the JSON that Halyard reads from outside (the check-in
// answer, the state files). Ours need three or four levels; the library's tree costs some forty
// times a document's size when it is little more than brackets, so deeper text is refused before
// any tree is built.
inline constexpr std::size_t kMaxJsonNestingDepth = 64;

// Whether arrays and objects in `text` open more than `maxDepth` levels deep, counting brackets
// and braces outside strings (a backslash in a string takes the next character with it). It
// builds nothing and checks nothing else: text that is no JSON at all is left to the parser.
bool jsonNestsDeeperThan(std::string_view text, std::size_t maxDepth);

// The details with which the readers of outside JSON refuse text nested deeper than
// kMaxJsonNestingDepth, and text that holds a NUL: the library's lexer takes a NUL for the end of
// the text, so what stood after it would go unseen.
inline constexpr std::string_view kJsonTooDeepDetail = "nested deeper than 64 levels";
static_assert(kMaxJsonNestingDepth == 64, "kJsonTooDeepDetail names the depth");
inline constexpr std::string_view kJsonNulDetail = "invalid JSON: the text holds a NUL character";

// The detail for outside JSON that must not reach the library's parser: kJsonNulDetail for text
// that holds a NUL, else kJsonTooDeepDetail for text nested deeper than kMaxJsonNestingDepth;
// nothing for any other text. One pass over the text at most, and no tree.
std::optional<std::string_view> unparsableJsonDetail(std::string_view text);

// Appends `text` as a JSON string, byte for byte as nlohmann::json's dump writes it without
// ensure_ascii and with error_handler_t::replace: the quotation mark and the backslash escaped,
// \b \t \n \f \r by their short escapes, every other control character as \u00xx (lower-case
// hex), everything else (DEL and non-ASCII UTF-8 included) copied; each malformed UTF-8 sequence
// becomes one U+FFFD and the byte that broke it is read again as the start of the next.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace halyard::common
