/*
 * Turns an environment file into a key-to-value map. read() checks that the file exists, loads it
 * under a size limit and hands the text to parse(), which works on text alone and skips lines it
 * cannot use instead of failing.
 */
#include "bird/EnvvarsFile.hpp"

#include <system_error>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "common/Utf8File.hpp"

namespace halyard::bird {

namespace {

// A few lines of assignments; a larger file is refused before it is read.
constexpr std::size_t kEnvvarsFileMaxBytes = common::kMebibyte;

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Returns a view into the caller's text. A value made only of quotes is used up by the first loop,
// hence the empty checks before front() and back().
std::string_view stripQuotes(std::string_view value) {
    while (!value.empty() && isQuote(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && isQuote(value.back()))
        value.remove_suffix(1);
    return value;
}

}  // namespace

std::map<std::string, std::string> EnvvarsFile::read(const std::filesystem::path& path) {
    std::error_code error;
    // With the error_code overload a failed check does not throw here but gives false, and so ends
    // in the same exception.
    if (!std::filesystem::exists(path, error)) {
        throw common::IllegalStateError("Required envvars file " + std::filesystem::absolute(path).string() +
                                        " does not exist");
    }
    return parse(common::readUtf8File(path, kEnvvarsFileMaxBytes));
}

std::map<std::string, std::string> EnvvarsFile::parse(std::string_view text) {
    std::map<std::string, std::string> values;
    for (const auto& rawLine : common::splitLines(text)) {
        std::string_view line = common::trim(rawLine);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto equals = line.find('=');
        // The line is already trimmed, so an "=" past position 0 means the key has at least one
        // visible character.
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        std::string key = common::trimmed(line.substr(0, equals));
        // Blanks go first, then quotes: ` " v "` becomes `" v "` and then ` v `. The other order
        // would leave the opening quote behind the blank.
        std::string value(stripQuotes(common::trim(line.substr(equals + 1))));
        values.insert_or_assign(std::move(key), std::move(value));
    }
    return values;
}

}  // namespace halyard::bird
