// Whole-file reads of UTF-8 text files, failing with an IoError (never a crash) on a file that
// cannot be read, is not a regular file, is larger than the caller's cap or holds bytes that are
// not valid UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::common {

inline constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// The whole content of the regular file at `path` (symbolic links followed), or nothing when it
// does not exist. Every other failure raises IoError "<messagePrefix><path>: <reason>": a file
// that cannot be opened or read, a directory, a FIFO or device, and a file of more than
// `maxBytes` bytes. The size is taken from the opened file before anything is allocated, and no
// more than `maxBytes` + 1 bytes are ever read, so a sparse or padded file costs no memory and
// one that grows while it is read is refused too.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            std::string_view messagePrefix);

// The whole content of a regular file of at most `maxBytes` bytes, checked to be valid UTF-8.
std::string readUtf8File(const std::filesystem::path& path, std::size_t maxBytes);

// The lines of a text: a line feed, a carriage return and line feed, or a carriage return ends a
// line; a final line break adds no empty line.
std::vector<std::string> splitLines(std::string_view text);

// readUtf8File then splitLines.
std::vector<std::string> readUtf8Lines(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace halyard::common
