// Whole-file reads, failing with an IoError (never a crash) on a file that cannot be read, is not
// a regular file or is larger than the caller's cap. Each caller names its own message prefix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The same for a file that must exist: a missing one raises IoError "<messagePrefix><path>: No
// such file or directory".
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes, std::string_view messagePrefix);

}  // namespace halyard::common
