#include "state/StateFileJson.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "common/Errors.hpp"
#include "common/JsonText.hpp"
#include "common/Text.hpp"

namespace halyard::state {

namespace {

// Printable ASCII other than the quotation mark and the backslash is written as it is by JSON's
// escaping; so is every name and nearly every text of our state files.
bool needsNoEscaping(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// A string the way the library's strict dump writes it; written directly when it needs no
// escaping, as a dump per value (a serializer and a buffer each) dominated writing files of
// thousands of records.
void writeString(std::string_view text, std::string& out) {
    if (needsNoEscaping(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
}

[[noreturn]] void throwNotUtf8(const nlohmann::json::type_error& error) {
    throw common::InvalidArgumentError(std::string("State file text is not valid UTF-8: ") + error.what());
}

void writeValue(const nlohmann::ordered_json& value, int objectDepth, std::string& out) {
    if (value.is_object()) {
        if (value.empty()) {
            out += "{ }";
            return;
        }
        const std::string memberIndent(static_cast<std::size_t>(objectDepth + 1) * 2, ' ');
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
            out += first ? "\n" : ",\n";
            first = false;
            out += memberIndent;
            writeString(name, out);
            out += " : ";
            writeValue(member, objectDepth + 1, out);
        }
        out += '\n';
        out += std::string(static_cast<std::size_t>(objectDepth) * 2, ' ');
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[ ]";
            return;
        }
        out += "[ ";
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            writeValue(element, objectDepth, out);
        }
        out += " ]";
    } else if (value.is_string()) {
        writeString(value.get_ref<const std::string&>(), out);
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        out += std::to_string(value.get<std::int64_t>());
    } else if (value.is_number_unsigned()) {
        out += std::to_string(value.get<std::uint64_t>());
    } else {
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
}

// The parser's message with its "[json.exception.parse_error.101] " tag, its "at line 1,
// column 5" position and every piece of the file's text taken out: "parse error: syntax error
// while parsing value - invalid literal". The text it last read, or the number it could not
// hold, may be anything a file holds (a password half-written by someone else, say), and the
// message ends up in log lines.
std::string messageWithoutPosition(std::string message) {
    if (message.rfind("[json.exception.", 0) == 0) {
        if (auto end = message.find("] "); end != std::string::npos) {
            message.erase(0, end + 2);
        }
    }
    static constexpr std::string_view kPositioned = "parse error at ";
    if (message.rfind(kPositioned, 0) == 0) {
        if (auto colon = message.find(':'); colon != std::string::npos) {
            message = "parse error" + message.substr(colon);
        }
    }
    if (auto lastRead = message.find("; last read"); lastRead != std::string::npos) {
        message.erase(lastRead);
    }
    // "number overflow parsing '1e400'"
    if (auto quoted = message.find(" parsing '"); quoted != std::string::npos) {
        message.erase(quoted);
    }
    return message;
}

bool isJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What the two plain readers below share: the scan of the plain JSON that state files hold, that
// is strings of printable ASCII without escapes, integers and the three literals. Anything else
// makes a reader give up, and the library's parser then reads the text with its own values and
// messages.
class PlainJsonScanner {
protected:
    explicit PlainJsonScanner(std::string_view text) : text_(text) {}

    // An integer as the library reads it: a minus sign gives a signed one, no sign an unsigned one.
    struct Integer {
        bool negative = false;
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
    };

    bool atChar(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool atEnd() const { return pos_ >= text_.size(); }
    char current() const { return text_[pos_]; }
    void advance() { ++pos_; }

    void skipWhitespace() {
        while (pos_ < text_.size() && isJsonWhitespace(text_[pos_])) {
            ++pos_;
        }
    }

    // After skipping white space: nothing but white space is left.
    bool atEndOfText() {
        skipWhitespace();
        return pos_ == text_.size();
    }

    // A string at the opening quotation mark; its text, without the marks.
    bool readString(std::string_view& out) {
        const std::size_t start = ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                out = text_.substr(start, pos_ - start);
                ++pos_;
                return true;
            }
            // Control characters, non-ASCII bytes (negative as char) and escapes: the library's.
            if (c < 0x20 || c == '\\') {
                return false;
            }
            ++pos_;
        }
        return false;
    }

    bool readLiteral(std::string_view literal) {
        if (text_.substr(pos_, literal.size()) != literal) {
            return false;
        }
        pos_ += literal.size();
        return true;
    }

    // -?(0|[1-9][0-9]*), not followed by a fraction, an exponent or another digit, within 64 bits.
    bool readInteger(Integer& out) {
        const std::size_t start = pos_;
        out.negative = atChar('-');
        if (out.negative) {
            ++pos_;
        }
        if (pos_ >= text_.size() || !isDigit(text_[pos_])) {
            return false;
        }
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < text_.size() && isDigit(text_[pos_])) {
                ++pos_;
            }
        }
        if (pos_ < text_.size() &&
            (isDigit(text_[pos_]) || text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
            return false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        const auto [end, error] = out.negative ? std::from_chars(first, last, out.signedValue)
                                               : std::from_chars(first, last, out.unsignedValue);
        return error == std::errc{} && end == last;
    }

    // An array at its opening bracket: `readElement()` reads each element.
    template <typename ReadElement>
    bool readElements(ReadElement&& readElement) {
        advance();
        skipWhitespace();
        if (atChar(']')) {
            advance();
            return true;
        }
        for (;;) {
            if (!readElement()) {
                return false;
            }
            skipWhitespace();
            if (atChar(',')) {
                advance();
            } else if (atChar(']')) {
                advance();
                return true;
            } else {
                return false;
            }
        }
    }

    // An object at its opening brace: `readMember(name)` reads each member's value, from just
    // after its colon.
    template <typename ReadMember>
    bool readMembers(ReadMember&& readMember) {
        advance();
        skipWhitespace();
        if (atChar('}')) {
            advance();
            return true;
        }
        for (;;) {
            skipWhitespace();
            std::string_view name;
            if (!atChar('"') || !readString(name)) {
                return false;
            }
            skipWhitespace();
            if (!atChar(':')) {
                return false;
            }
            advance();
            if (!readMember(name)) {
                return false;
            }
            skipWhitespace();
            if (atChar(',')) {
                advance();
            } else if (atChar('}')) {
                advance();
                return true;
            } else {
                return false;
            }
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads the plain JSON of a state file into the library's tree: arrays, objects and plain values,
// nested a few levels deep. Where it does not give up it builds exactly the library's tree. The
// library's reader takes about 15 ms for a file of 10,000 records, more than a whole read may.
class PlainJsonReader : PlainJsonScanner {
public:
    explicit PlainJsonReader(std::string_view text) : PlainJsonScanner(text) {}

    std::optional<nlohmann::json> read() {
        nlohmann::json value;
        if (!readValue(value, 0) || !atEndOfText()) {
            return std::nullopt;
        }
        return value;
    }

private:
    // Deeper text goes to the library, whose parser does not recurse.
    static constexpr int kMaxDepth = 32;

    bool readValue(nlohmann::json& out, int depth) {
        skipWhitespace();
        if (atEnd()) {
            return false;
        }
        switch (current()) {
            case '[':
                return depth < kMaxDepth && readArray(out, depth + 1);
            case '{':
                return depth < kMaxDepth && readObject(out, depth + 1);
            case '"': {
                std::string_view text;
                if (!readString(text)) {
                    return false;
                }
                out = std::string(text);
                return true;
            }
            case 't':
                out = true;
                return readLiteral("true");
            case 'f':
                out = false;
                return readLiteral("false");
            case 'n':
                out = nullptr;
                return readLiteral("null");
            default: {
                Integer integer;
                if (!readInteger(integer)) {
                    return false;
                }
                if (integer.negative) {
                    out = integer.signedValue;
                } else {
                    out = integer.unsignedValue;
                }
                return true;
            }
        }
    }

    bool readArray(nlohmann::json& out, int depth) {
        out = nlohmann::json::array();
        auto& elements = out.get_ref<nlohmann::json::array_t&>();
        return readElements([&] {
            elements.emplace_back();
            return readValue(elements.back(), depth);
        });
    }

    bool readObject(nlohmann::json& out, int depth) {
        out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        return readMembers([&](std::string_view name) {
            nlohmann::json value;
            if (!readValue(value, depth)) {
                return false;
            }
            // A repeated name keeps the last value, as in the library's tree.
            members[std::string(name)] = std::move(value);
            return true;
        });
    }
};

// The reader of readFlatStateFileArray: one array of flat objects, values as views into the text.
class FlatArrayReader : PlainJsonScanner {
public:
    explicit FlatArrayReader(std::string_view text) : PlainJsonScanner(text) {}

    std::optional<std::vector<FlatJsonObject>> read() {
        std::vector<FlatJsonObject> elements;
        skipWhitespace();
        if (!atChar('[') || !readElements([&] {
                skipWhitespace();
                elements.emplace_back();
                return atChar('{') && readObject(elements.back());
            })) {
            return std::nullopt;
        }
        if (!atEndOfText()) {
            return std::nullopt;
        }
        return elements;
    }

private:
    bool readObject(FlatJsonObject& out) {
        return readMembers([&](std::string_view name) {
            skipWhitespace();
            auto value = readValue();
            if (value) {
                out.add(name, *value);
            }
            return value.has_value();
        });
    }

    std::optional<FlatJsonValue> readValue() {
        if (atEnd()) {
            return std::nullopt;
        }
        switch (current()) {
            case '"': {
                std::string_view text;
                if (!readString(text)) {
                    return std::nullopt;
                }
                return FlatJsonValue::text(text);
            }
            case 't':
                return readLiteral("true") ? std::optional(FlatJsonValue::boolean(true)) : std::nullopt;
            case 'f':
                return readLiteral("false") ? std::optional(FlatJsonValue::boolean(false)) : std::nullopt;
            case 'n':
                return readLiteral("null") ? std::optional(FlatJsonValue::null()) : std::nullopt;
            default: {
                Integer integer;
                if (!readInteger(integer)) {
                    return std::nullopt;
                }
                return integer.negative ? FlatJsonValue::integer(integer.signedValue)
                                        : FlatJsonValue::unsignedInteger(integer.unsignedValue);
            }
        }
    }
};

// An unsigned integer as a number field's value: only within the signed 64-bit range.
std::optional<std::int64_t> withinSignedRange(std::uint64_t number) {
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

}  // namespace

std::string writeStateFileJson(const nlohmann::ordered_json& value) {
    std::string out;
    try {
        writeValue(value, 0, out);
    } catch (const nlohmann::json::type_error& error) {
        throwNotUtf8(error);
    }
    out += '\n';
    return out;
}

nlohmann::json parseStateFileArray(std::string_view text, std::string_view errorPrefix) {
    const std::string prefix(errorPrefix);
    bool blank = true;
    for (char c : text) {
        if (!isJsonWhitespace(c)) {
            blank = false;
            break;
        }
    }
    if (blank) {
        throw common::IllegalStateError(prefix + "expected JSON array");
    }
    nlohmann::json root;
    if (auto plain = PlainJsonReader(text).read()) {
        root = std::move(*plain);
    } else {
        // Neither reaches the library, which would take a NUL for the end of the file and build
        // a tree far larger than the file of deep text; the plain reader above takes neither.
        if (const auto refusal = common::unparsableJsonDetail(text)) {
            throw common::IllegalStateError(prefix + std::string(*refusal));
        }
        try {
            // No comments, and nothing after the value (see the header).
            root = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
        } catch (const nlohmann::json::exception& error) {
            // Syntax errors, and numbers beyond any double ("1e400"), which the parser reports as
            // its own out-of-range error.
            std::string message = messageWithoutPosition(error.what());
            throw common::IllegalStateError(prefix + "invalid JSON: " + (message.empty() ? "null" : message));
        }
    }
    if (!root.is_array()) {
        throw common::IllegalStateError(prefix + "expected JSON array");
    }
    return root;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return withinSignedRange(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerValue(const FlatJsonValue& value) {
    switch (value.kind()) {
        case FlatJsonValue::Kind::SIGNED:
            return value.signedValue();
        case FlatJsonValue::Kind::UNSIGNED:
            return withinSignedRange(value.unsignedValue());
        default:
            return std::nullopt;
    }
}

std::optional<std::string> nonBlankTextValue(const nlohmann::json& value) {
    if (!value.is_string() || common::isBlank(value.get_ref<const std::string&>())) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

std::optional<std::string> nonBlankTextValue(const FlatJsonValue& value) {
    if (value.kind() != FlatJsonValue::Kind::TEXT || common::isBlank(value.textValue())) {
        return std::nullopt;
    }
    return std::string(value.textValue());
}

FlatJsonValue FlatJsonValue::boolean(bool value) {
    FlatJsonValue result(Kind::BOOLEAN);
    result.boolean_ = value;
    return result;
}

FlatJsonValue FlatJsonValue::integer(std::int64_t value) {
    FlatJsonValue result(Kind::SIGNED);
    result.signed_ = value;
    return result;
}

FlatJsonValue FlatJsonValue::unsignedInteger(std::uint64_t value) {
    FlatJsonValue result(Kind::UNSIGNED);
    result.unsigned_ = value;
    return result;
}

FlatJsonValue FlatJsonValue::text(std::string_view value) {
    FlatJsonValue result(Kind::TEXT);
    result.text_ = value;
    return result;
}

FlatJsonObject::const_iterator FlatJsonObject::find(std::string_view name) const {
    for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
        if (member->first == name) {
            return &member->second;
        }
    }
    return end();
}

std::optional<std::vector<FlatJsonObject>> readFlatStateFileArray(std::string_view text) {
    return FlatArrayReader(text).read();
}

// The layout of writeValue for an object one level inside the top-level array.
void FlatStateFileWriter::add(const FlatJsonObject& element) {
    if (!empty_) {
        out_ += ", ";
    }
    empty_ = false;
    if (element.members().empty()) {
        out_ += "{ }";
        return;
    }
    try {
        out_ += '{';
        bool first = true;
        for (const auto& [name, value] : element.members()) {
            out_ += first ? "\n  " : ",\n  ";
            first = false;
            writeString(name, out_);
            out_ += " : ";
            switch (value.kind()) {
                case FlatJsonValue::Kind::NUL:
                    out_ += "null";
                    break;
                case FlatJsonValue::Kind::BOOLEAN:
                    out_ += value.booleanValue() ? "true" : "false";
                    break;
                case FlatJsonValue::Kind::SIGNED:
                    out_ += std::to_string(value.signedValue());
                    break;
                case FlatJsonValue::Kind::UNSIGNED:
                    out_ += std::to_string(value.unsignedValue());
                    break;
                case FlatJsonValue::Kind::TEXT:
                    writeString(value.textValue(), out_);
                    break;
            }
        }
        out_ += "\n}";
    } catch (const nlohmann::json::type_error& error) {
        throwNotUtf8(error);
    }
}

std::string FlatStateFileWriter::finish() {
    std::string text = empty_ ? std::string("[ ]\n") : std::move(out_) + " ]\n";
    out_ = "[ ";
    empty_ = true;
    return text;
}

std::string atIndex(std::size_t oneBasedIndex) {
    return " at index " + std::to_string(oneBasedIndex);
}

std::int64_t toEpochSeconds(std::int64_t since) {
    constexpr std::int64_t kMillisecondsThreshold = std::int64_t{1} << 32;
    return since >= kMillisecondsThreshold ? since / 1000 : since;
}

}  // namespace halyard::state
