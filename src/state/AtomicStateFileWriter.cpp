#include "state/AtomicStateFileWriter.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "common/Text.hpp"
#include "state/AtomicFile.hpp"
#include "state/FileOperations.hpp"

namespace halyard::state {

namespace {

bool has(const std::vector<MoveOption>& options, MoveOption option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// The plain move between file systems. A copy made straight onto the target (as a plain move
// usually does) would let a reader or a power loss catch it half-written, so the copy goes to a
// temporary file in the target's directory and is renamed there.
void copyAcrossFileSystems(const std::filesystem::path& source, const std::filesystem::path& target, bool replace) {
    // Our own temporary file, just written whole from memory: no cap beyond that.
    auto content = readFileIfExists(source, std::numeric_limits<std::size_t>::max());
    if (!content) {
        throwIoError("Failed to move", source, ENOENT);
    }
    AtomicFile copy(containingDirectory(target), target.filename().string() + ".");
    copy.write(*content);
    copy.commit(target, [replace](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (const int error = renameFile(from, to, replace); error != 0) {
            throwIoError("Failed to move file to", to, error);
        }
    });
    // The target is in place; a source left behind is only litter, not a failed move.
    ::unlink(source.c_str());
}

}  // namespace

void fileSystemMove(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::vector<MoveOption>& options) {
    const bool atomic = has(options, MoveOption::ATOMIC_MOVE);
    // rename(2) always replaces; an atomic move therefore always replaces too.
    const bool replace = atomic || has(options, MoveOption::REPLACE_EXISTING);
    const int error = renameFile(source, target, replace);
    if (error == 0) {
        return;
    }
    if (error != EXDEV) {
        throwIoError("Failed to move file to", target, error);
    }
    if (atomic) {
        throw AtomicMoveNotSupportedError("Failed to move " + source.string() + " to " + target.string() +
                                          " atomically: source and target are on different file systems");
    }
    copyAcrossFileSystems(source, target, replace);
}

void moveStateFile(const std::filesystem::path& tempFile, const std::filesystem::path& path,
                   const MoveFileOperation& moveFile) {
    try {
        moveFile(tempFile, path, {MoveOption::REPLACE_EXISTING, MoveOption::ATOMIC_MOVE});
    } catch (const AtomicMoveNotSupportedError&) {
        moveFile(tempFile, path, {MoveOption::REPLACE_EXISTING});
    }
}

void writeStateFileAtomically(const std::filesystem::path& path, std::string_view content,
                              const MoveFileOperation& moveFile) {
    // Every reader refuses such a file, so writing it would only plant a file that fails later.
    if (!common::isValidUtf8(content)) {
        throw common::InvalidArgumentError("State file content for " + path.string() + " is not valid UTF-8");
    }
    if (path.has_parent_path()) {
        common::createDirectories(path.parent_path(), kStateDirectoryMode);
    }
    AtomicFile temp(temporaryDirectoryFor(path), path.filename().string() + ".");
    temp.write(content);
    temp.commit(path, [&moveFile](const std::filesystem::path& source, const std::filesystem::path& target) {
        moveStateFile(source, target, moveFile);
    });
}

}  // namespace halyard::state
