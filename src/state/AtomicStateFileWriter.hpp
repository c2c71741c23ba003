// The one way every state file is written: a temporary file beside it, moved over it as a whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/Errors.hpp"

namespace halyard::state {

enum class MoveOption {
    REPLACE_EXISTING,  // an existing target is replaced
    ATOMIC_MOVE,       // the target is replaced in one step or not at all
};

// A move refused because it cannot be made atomically (source and target on different file
// systems); the move operations raise it so that callers can fall back to a plain move.
class AtomicMoveNotSupportedError : public common::IoError {
public:
    using common::IoError::IoError;
    const char* typeName() const noexcept override { return "AtomicMoveNotSupportedError"; }
};

// A move of a file onto a target path with the given options; tests inject failing ones.
using MoveFileOperation = std::function<void(const std::filesystem::path& source, const std::filesystem::path& target,
                                             const std::vector<MoveOption>& options)>;

// The file system's move. With ATOMIC_MOVE it is rename(2), and AtomicMoveNotSupportedError when
// the two paths lie on different file systems. Without it the same rename is tried first; across
// file systems the content is copied to a new temporary file in the target's directory, flushed
// and renamed over the target there, and the source is then deleted. So even the plain move never
// shows a reader a half-copied target, and the target keeps mode 0600 and the process's owner.
// Without REPLACE_EXISTING an existing target makes the move fail.
void fileSystemMove(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::vector<MoveOption>& options);

// Writes `content` unchanged (no line break added, the old file neither read nor compared) to
// "<name>.<random number>.tmp" in the target's directory (created with missing ancestors; the
// system's temporary directory for a bare name), flushes it, moves it over `path` through
// moveStateFile and flushes the directory. On a failure of the write or the move the temporary
// file is deleted and the failure passed on unchanged; the target keeps its old content.
// Content that is not valid UTF-8 is refused with InvalidArgumentError before anything is made.
void writeStateFileAtomically(const std::filesystem::path& path, std::string_view content,
                              const MoveFileOperation& moveFile = fileSystemMove);

// The move step: `moveFile` with REPLACE_EXISTING and ATOMIC_MOVE, and once more with
// REPLACE_EXISTING alone when the first call raises AtomicMoveNotSupportedError. Other failures
// go to the caller.
void moveStateFile(const std::filesystem::path& tempFile, const std::filesystem::path& path,
                   const MoveFileOperation& moveFile = fileSystemMove);

}  // namespace halyard::state
