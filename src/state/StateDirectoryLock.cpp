/*
 * Locks the state directory in the constructor and lets go by closing the descriptor in the
 * destructor.
 */
#include "state/StateDirectoryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/Errors.hpp"
#include "state/FileOperations.hpp"

namespace halyard::state {

StateDirectoryLock::StateDirectoryLock(const std::filesystem::path& directory) {
    // An empty setting puts the state files in the working directory.
    const auto path = directory.empty() ? std::filesystem::path(".") : directory;
    std::error_code ignored;
    // The absolute form serves error messages only.
    auto shown = std::filesystem::absolute(path, ignored);
    if (shown.empty()) {
        shown = path;
    }
    common::createDirectories(path, kStateDirectoryMode);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throwIoError("Failed to open state directory", shown, errno);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        if (error == EINTR) {
            // A signal interrupted the call, which says nothing about the lock, so it is tried
            // again.
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw common::IllegalStateError("State directory " + shown.string() +
                                            " is in use by another Halyard process");
        }
        throwIoError("Failed to lock state directory", shown, error);
    }
    // Set only once the lock is held: no destructor runs after a throwing constructor, so the
    // failure path above closes the descriptor itself.
    fd_ = fd;
}

StateDirectoryLock::~StateDirectoryLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace halyard::state
