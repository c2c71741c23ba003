/*
 * Turns JSON parser errors into short messages and pulls chosen top-level members out of a
 * document as text. The reading is event driven: the parser calls a handler, which tracks the
 * nesting depth and the slot of the latest top-level key, and stores a value only when both fit.
 * The handler rethrows parse errors, so a caller gets either the complete result or an exception.
 */
#include "controller/JsonReading.hpp"

#include <string_view>
#include <utility>

namespace halyard::controller {

std::string describeParseError(const nlohmann::json::exception& error) {
    // The cuts below only narrow this view of the exception's own text; the return makes the copy
    // that outlives it.
    std::string_view text = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error ..."
    if (auto tagEnd = text.find("] "); text.starts_with("[json.exception.") && tagEnd != std::string_view::npos) {
        text.remove_prefix(tagEnd + 2);
    }
    if (text.starts_with("parse error")) {
        if (auto colon = text.find(": "); colon != std::string_view::npos) {
            text.remove_prefix(colon + 2);
        }
    }
    if (auto lastRead = text.find("; last read"); lastRead != std::string_view::npos) {
        text = text.substr(0, lastRead);
    }
    // "number overflow parsing '1e400'"
    if (auto quoted = text.find(" parsing '"); quoted != std::string_view::npos) {
        // Cuts from " parsing '" onward, so "number overflow parsing '1e400'" ends as "number
        // overflow".
        text = text.substr(0, quoted);
    }
    return std::string(text);
}

namespace {

using nlohmann::json;

// Looks only at the top level: nested values are walked past, so no tree is built. The parser
// itself keeps the nesting on a stack of its own, never on the call stack.
class TopLevelMembers : public nlohmann::json_sax<json> {
public:
    // Keeps a reference to `names`, which must outlive the handler. Each name gets a slot at the
    // same index, unset until a value arrives.
    explicit TopLevelMembers(const std::vector<std::string_view>& names) : names_(names), values_(names.size()) {}

    std::vector<std::optional<std::string>> take() { return std::move(values_); }

    bool null() override { return member(std::nullopt); }
    bool boolean(bool value) override { return member(std::string(value ? "true" : "false")); }
    bool number_integer(number_integer_t value) override { return member(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return member(std::to_string(value)); }
    // `text` is the number as written: a double would round an integer beyond 64 bits.
    bool number_float(number_float_t, const string_t& text) override { return member(text); }
    bool string(string_t& value) override { return member(value); }
    bool binary(binary_t&) override { return member(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            // One past the last slot means "not wanted", so the value of an unlisted key fails the
            // range check in member().
            current_ = names_.size();
            for (std::size_t i = 0; i < names_.size(); ++i) {
                if (names_[i] == name) {
                    current_ = i;
                }
            }
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // Throws a copy typed as the parser's base exception, so handlers must catch that base
        // type, not a derived one such as parse_error.
        throw error;
    }

private:
    bool member(std::optional<std::string> text) {
        // The object test matters for a top-level array: `current_` starts at 0, so in ["x"] the
        // "x" would otherwise land in the first slot.
        if (depth_ == 1 && topIsObject_ && current_ < values_.size()) {
            values_[current_] = std::move(text);
        }
        // Returning true keeps the parser going to the end, so a later duplicate can replace this
        // value and a later syntax error still surfaces.
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) {
            topIsObject_ = object;
        } else {
            // Must run before the depth grows, while the container still counts as a top-level
            // value. It clears the slot: {"a":"x","a":[1]} leaves "a" unset.
            member(std::nullopt);
        }
        ++depth_;
        return true;
    }
    bool close() {
        // Back at depth 1, the next key is matched against the names again.
        --depth_;
        return true;
    }

    const std::vector<std::string_view>& names_;
    std::vector<std::optional<std::string>> values_;
    std::size_t depth_ = 0;
    bool topIsObject_ = false;
    std::size_t current_ = 0;
};

}  // namespace

std::vector<std::optional<std::string>> readTopLevelMembersAsText(std::string_view content,
                                                                  const std::vector<std::string_view>& names) {
    TopLevelMembers members(names);
    json::sax_parse(content, &members);
    return members.take();
}

}  // namespace halyard::controller
