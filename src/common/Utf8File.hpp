// Whole-file reads of UTF-8 text files, failing with an IoError (never a crash) on a file that
// cannot be read, is not a regular file, is larger than the caller's cap or holds bytes that are
// not valid UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileReading.hpp"

namespace halyard::common {

// The whole content of a regular file of at most `maxBytes` bytes (readFile with no message
// prefix: "<path>: <reason>"), checked to be valid UTF-8.
std::string readUtf8File(const std::filesystem::path& path, std::size_t maxBytes);

// The lines of a text: a line feed, a carriage return and line feed, or a carriage return ends a
// line; a final line break adds no empty line.
std::vector<std::string> splitLines(std::string_view text);

// readUtf8File then splitLines.
std::vector<std::string> readUtf8Lines(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace halyard::common
