#include "common/Utf8File.hpp"

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::common {

std::string readUtf8File(const std::filesystem::path& path, std::size_t maxBytes) {
    auto content = readFile(path, maxBytes, "");
    if (!isValidUtf8(content)) {
        throw IoError(path.string() + ": malformed UTF-8 input");
    }
    return content;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.substr(start, i - start));
            // Stepping over the LF makes CR LF one break: "a\r\nb\n" gives "a" and "b", while
            // "a\n\nb" keeps its empty middle line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.emplace_back(text.substr(start));
    }
    return lines;
}

std::vector<std::string> readUtf8Lines(const std::filesystem::path& path, std::size_t maxBytes) {
    return splitLines(readUtf8File(path, maxBytes));
}

}  // namespace halyard::common
