#include "controller/JsonReading.hpp"

#include <string_view>

namespace halyard::controller {

std::string describeParseError(const nlohmann::json::exception& error) {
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
        text = text.substr(0, quoted);
    }
    return std::string(text);
}

}  // namespace halyard::controller
