/*
 * Holds an exclusive flock on the state directory's own descriptor, so no separate lock file is
 * needed. The constructor creates the directory, opens it and locks it, in that order, and either
 * ends with the lock held or throws.
 */
#include "state/StateDirectoryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "common/Errors.hpp"
#include "state/FileOperations.hpp"

namespace halyard::state {

namespace {

// An empty setting puts the state files in the working directory.
std::filesystem::path lockedPath(const std::filesystem::path& directory) {
    return directory.empty() ? std::filesystem::path(".") : directory;
}

}  // namespace

std::filesystem::path StateDirectoryLock::shownPath(const std::filesystem::path& directory) {
    const auto path = lockedPath(directory);
    std::error_code ignored;
    // The error_code overload does not throw; if it yields an empty path, the path as given is
    // shown instead.
    auto shown = std::filesystem::absolute(path, ignored);
    return shown.empty() ? path : shown;
}

StateDirectoryLock::StateDirectoryLock(const std::filesystem::path& directory) {
    const auto path = lockedPath(directory);
    const auto shown = shownPath(directory);
    common::createDirectories(path, kStateDirectoryMode);
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        throwIoError("Failed to open state directory", shown, errno);
    }
    // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupted call is
    // retried.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because building the messages below may change errno.
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EWOULDBLOCK) {
            throw common::IllegalStateError("State directory " + shown.string() +
                                            " is in use by another Halyard process");
        }
        throwIoError("Failed to lock state directory", shown, error);
    }
    fd_ = std::move(fd);
}

}  // namespace halyard::state
