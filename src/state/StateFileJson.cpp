#include "state/StateFileJson.hpp"

#include <limits>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::state {

namespace {

void writeValue(const nlohmann::ordered_json& value, int objectDepth, std::string& out) {
    if (value.is_object()) {
        if (value.empty()) {
            out += "{ }";
            return;
        }
        const std::string memberIndent(static_cast<std::size_t>(objectDepth + 1) * 2, ' ');
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            out += first ? "\n" : ",\n";
            first = false;
            out += memberIndent;
            out += nlohmann::ordered_json(name).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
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
    } else {
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
}

// The parser's message with its "[json.exception.parse_error.101] " tag and its "at line 1,
// column 5" position taken out: "parse error: syntax error while parsing value - ...".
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
    return message;
}

bool isJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string writeStateFileJson(const nlohmann::ordered_json& value) {
    std::string out;
    try {
        writeValue(value, 0, out);
    } catch (const nlohmann::json::type_error& error) {
        throw common::InvalidArgumentError(std::string("State file text is not valid UTF-8: ") + error.what());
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
    try {
        // No comments, and nothing after the value (see the header).
        root = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors, and numbers beyond any double ("1e400"), which the parser reports as its
        // own out-of-range error.
        std::string message = messageWithoutPosition(error.what());
        throw common::IllegalStateError(prefix + "invalid JSON: " + (message.empty() ? "null" : message));
    }
    if (!root.is_array()) {
        throw common::IllegalStateError(prefix + "expected JSON array");
    }
    return root;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<std::string> nonBlankTextValue(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (common::isBlank(text)) {
        return std::nullopt;
    }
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
