// The JSON form shared by the three state files: the exact layout they are written in, and the
// checks their readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halyard::state {

// `value` in the layout of every state file, ending with one line feed. Arrays are inline ("[ ]"
// when empty, else "[ " + elements joined by ", " + " ]"); an object puts each member on its own
// line, indented two spaces per enclosing object, as name + " : " + value, members separated by
// ",", and its closing brace on a line of its own at the indentation of the object ("{ }" when
// empty). A top-level array of flat objects therefore reads:
//
//   [ {
//     "monitorId" : 3,
//     "since" : 1700000000
//   }, {
//     ...
//   } ]
//
// Members keep their order in `value`. Strings get standard JSON escaping (quotation mark,
// backslash and control characters; the solidus and non-ASCII characters as they are), integers
// are plain decimal. Strings that are not valid UTF-8 raise InvalidArgumentError.
std::string writeStateFileJson(const nlohmann::ordered_json& value);

// Parses the text of a state file that must hold one JSON array. Failures raise IllegalStateError
// with `errorPrefix` followed by "invalid JSON: " and the parser's message without its position,
// or by "expected JSON array" for a text without any value (empty, only white space) or with
// another value, JSON null included. Text after the first complete value is refused as a syntax
// error: a file with anything else in it was not written by us, and guessing which part counts
// could bring back stale records.
nlohmann::json parseStateFileArray(std::string_view text, std::string_view errorPrefix);

// The value of a number field: a JSON integer (no fraction, no exponent: 5.0 and 1e3 do not
// count) within the signed 64-bit range. Nothing for anything else, strings of digits, booleans
// and null included.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);
std::optional<std::int64_t> integerValue(const nlohmann::ordered_json& value);

// The value of a text field: a JSON string that is neither empty nor only white space, unchanged.
std::optional<std::string> nonBlankTextValue(const nlohmann::json& value);
std::optional<std::string> nonBlankTextValue(const nlohmann::ordered_json& value);

// " at index " + the position counted from 1, as every element detail ends.
std::string atIndex(std::size_t oneBasedIndex);

// The epoch-seconds rule: a value of 2^32 or more is taken as milliseconds and divided by 1000
// (remainder dropped); smaller values, zero and negative ones are kept.
std::int64_t toEpochSeconds(std::int64_t since);

}  // namespace halyard::state
