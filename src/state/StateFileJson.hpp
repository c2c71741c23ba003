// The JSON form shared by the three state files: the exact layout they are written in, and the
// checks their readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// could bring back stale records. So is text that holds a NUL anywhere ("invalid JSON: the text
// holds a NUL character"), which the library would take for the end of the file, and, before any
// tree is built, arrays and objects nested deeper than common::kMaxJsonNestingDepth ("nested
// deeper than 64 levels").
nlohmann::json parseStateFileArray(std::string_view text, std::string_view errorPrefix);

// One element of a state file's array in the flat form that the program writes: an object whose
// members are plain values (text, integer, true, false, null), nothing nested. Names and texts are
// views, into the file's text when read and into the record when written. It answers the few
// questions that the field readers ask of a tree (is_object, find, end), so records are read from
// it as from the library's tree without one being built: a tree per element dominated reading
// and writing files of thousands of records.
class FlatJsonValue {
public:
    enum class Kind { NUL, BOOLEAN, SIGNED, UNSIGNED, TEXT };

    static FlatJsonValue null() { return FlatJsonValue(Kind::NUL); }
    static FlatJsonValue boolean(bool value);
    static FlatJsonValue integer(std::int64_t value);
    static FlatJsonValue unsignedInteger(std::uint64_t value);
    static FlatJsonValue text(std::string_view value);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::NUL; }
    bool booleanValue() const { return boolean_; }
    std::int64_t signedValue() const { return signed_; }
    std::uint64_t unsignedValue() const { return unsigned_; }
    std::string_view textValue() const { return text_; }

private:
    explicit FlatJsonValue(Kind kind) : kind_(kind) {}

    Kind kind_;
    bool boolean_ = false;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    std::string_view text_;
};

class FlatJsonObject {
public:
    using const_iterator = const FlatJsonValue*;

    bool is_object() const { return true; }
    // The value of the last member of that name, as in the library's tree; end() when none.
    const_iterator find(std::string_view name) const;
    const_iterator end() const { return nullptr; }

    void add(std::string_view name, FlatJsonValue value) { members_.emplace_back(name, value); }
    void clear() { members_.clear(); }
    const std::vector<std::pair<std::string_view, FlatJsonValue>>& members() const { return members_; }

private:
    std::vector<std::pair<std::string_view, FlatJsonValue>> members_;
};

// The elements of a state file's text when it is a JSON array of flat objects whose texts are
// printable ASCII without escapes and whose numbers are integers, as every file the program wrote
// is; nothing for any other text, valid or not, which parseStateFileArray then reads with its own
// values and errors. The views point into `text`.
std::optional<std::vector<FlatJsonObject>> readFlatStateFileArray(std::string_view text);

// Writes a state file's top-level array of flat objects, element by element, in exactly the
// layout of writeStateFileJson. Texts that are not valid UTF-8 raise InvalidArgumentError.
class FlatStateFileWriter {
public:
    void add(const FlatJsonObject& element);
    // The whole text, ending with one line feed.
    std::string finish();

private:
    std::string out_ = "[ ";
    bool empty_ = true;
};

// The value of a number field: a JSON integer (no fraction, no exponent: 5.0 and 1e3 do not
// count) within the signed 64-bit range. Nothing for anything else, strings of digits, booleans
// and null included.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);
std::optional<std::int64_t> integerValue(const FlatJsonValue& value);

// The value of a text field: a JSON string that is neither empty nor only white space, unchanged.
std::optional<std::string> nonBlankTextValue(const nlohmann::json& value);
std::optional<std::string> nonBlankTextValue(const FlatJsonValue& value);

// " at index " + the position counted from 1, as every element detail ends.
std::string atIndex(std::size_t oneBasedIndex);

// The epoch-seconds rule: a value of 2^32 or more is taken as milliseconds and divided by 1000
// (remainder dropped); smaller values, zero and negative ones are kept.
std::int64_t toEpochSeconds(std::int64_t since);

}  // namespace halyard::state
