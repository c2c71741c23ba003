// Whole-file reads of UTF-8 text files, failing with an IoError (never a crash) on a file that
// cannot be read, is not a regular file or holds bytes that are not valid UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::common {

// The whole content of a regular file, checked to be valid UTF-8.
std::string readUtf8File(const std::filesystem::path& path);

// The lines of a text: a line feed, a carriage return and line feed, or a carriage return ends a
// line; a final line break adds no empty line.
std::vector<std::string> splitLines(std::string_view text);

// readUtf8File then splitLines.
std::vector<std::string> readUtf8Lines(const std::filesystem::path& path);

}  // namespace halyard::common
