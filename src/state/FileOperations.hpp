// The few file-system calls the writers and state stores share, with failures as IoError.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/Directories.hpp"
#include "common/FileReading.hpp"

namespace halyard::state {

// The largest state file read back: far beyond what thousands of monitors write, and far below
// what a padded or sparse file would make the process allocate.
inline constexpr std::size_t kStateFileMaxBytes = 64 * common::kMebibyte;

// The whole content of `path` (following symbolic links), or nothing when it does not exist; any
// other failure raises IoError "Failed to read <path>: <reason>", and so does anything but a
// regular file (a directory, a FIFO, a device) and a file of more than `maxBytes` bytes, which is
// refused before it is read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes);

// The same, and bytes that are not valid UTF-8 raise IoError too: malformed bytes are never
// replaced.
std::optional<std::string> readUtf8FileIfExists(const std::filesystem::path& path, std::size_t maxBytes);

// Whether `path` exists, following symbolic links. A missing file or a missing directory on the
// way gives false; a test that cannot be made at all (no permission on a parent) raises IoError.
bool fileExists(const std::filesystem::path& path);

// Modes of the directories created: the state directory and its missing ancestors for the owner
// alone; those of the configuration files readable by the BIRD user, who reads them. Neither is
// ever writable by group or others, whatever the umask.
inline constexpr mode_t kStateDirectoryMode = 0700;
inline constexpr mode_t kConfigDirectoryMode = 0755;

// Where a temporary file for `target` is made: the target's own directory, or the system's
// temporary directory when the path has no directory part.
std::filesystem::path temporaryDirectoryFor(const std::filesystem::path& target);

// The directory whose entry `target` is: its parent, or "." for a bare name.
std::filesystem::path containingDirectory(const std::filesystem::path& target);

// Flushes a directory to the device, so that a rename done in it survives a power loss. File
// systems that cannot sync directories are taken as they are.
void syncDirectory(const std::filesystem::path& directory);

// rename(2), or renameat2 with RENAME_NOREPLACE when `replace` is false. Returns 0 or the errno,
// so callers can tell a cross-device move from other failures.
int renameFile(const std::filesystem::path& source, const std::filesystem::path& target, bool replace);

// "<what> <path>: <the system's text for errorNumber>", the message of the IoError it raises.
[[noreturn]] void throwIoError(const std::string& what, const std::filesystem::path& path, int errorNumber);

}  // namespace halyard::state
