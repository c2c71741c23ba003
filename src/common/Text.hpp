// Text helpers over UTF-8: the white-space set, trimming, blank tests, decoding and validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::common {

// Tab, LF, VT, FF, CR, U+001C..U+001F, and every Unicode space, line and paragraph separator
// (no-break spaces included).
bool isWhitespace(char32_t codePoint);

// `text` without leading and trailing white space. Malformed UTF-8 is never trimmed away.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);
// True when `text` is empty or holds only white space.
bool isBlank(std::string_view text);

// Decodes bytes as UTF-8, replacing each malformed sequence with U+FFFD.
// The length of the well-formed UTF-8 sequence that starts at `at` (a byte of 0x80 or above), or,
// as a negative number, how many bytes were read before one broke it (0: the lead byte itself).
// Well-formed: no overlong forms, no surrogates, nothing above U+10FFFF.
std::ptrdiff_t utf8SequenceLength(std::string_view text, std::size_t at);

std::string decodeUtf8Lossy(std::string_view bytes);
// The same; valid text (the usual case) is handed back without a copy.
std::string decodeUtf8Lossy(std::string&& bytes);
inline std::string decodeUtf8Lossy(const char* bytes) {
    return decodeUtf8Lossy(std::string_view(bytes));
}
// Appends the UTF-8 encoding of one code point.
void appendUtf8(std::string& out, char32_t codePoint);
// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Splits at every occurrence of `separator`; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);
// Joins with `separator` between the pieces.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

}  // namespace halyard::common
