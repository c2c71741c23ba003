#include "state/FileOperations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::state {

void throwIoError(const std::string& what, const std::filesystem::path& path, int errorNumber) {
    throw common::IoError(what + " " + path.string() + ": " + std::system_category().message(errorNumber));
}

namespace {
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
}  // namespace

std::optional<std::string> readFileIfExists(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO in the target's place from blocking the cycle at open; such files
    // and devices are refused below instead of being read without end.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throwIoError("Failed to read", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throwIoError("Failed to read", path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        throwIoError("Failed to read", path, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        throw common::IoError("Failed to read " + path.string() + ": not a regular file");
    }
    std::string content;
    // State files run to megabytes at thousands of monitors: one allocation, not a dozen.
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwIoError("Failed to read", path, errno);
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

std::optional<std::string> readUtf8FileIfExists(const std::filesystem::path& path) {
    auto content = readFileIfExists(path);
    if (content && !common::isValidUtf8(*content)) {
        throw common::IoError("Failed to read " + path.string() + ": content is not valid UTF-8");
    }
    return content;
}

bool fileExists(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    throwIoError("Failed to test existence of", path, errno);
}

void createDirectories(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        throw common::IoError("Failed to create directory " + directory.string() + ": " + error.message());
    }
}

std::filesystem::path temporaryDirectoryFor(const std::filesystem::path& target) {
    if (target.has_parent_path()) {
        return target.parent_path();
    }
    std::error_code error;
    auto directory = std::filesystem::temp_directory_path(error);
    if (error) {
        throw common::IoError("Failed to find the temporary directory: " + error.message());
    }
    return directory;
}

std::filesystem::path containingDirectory(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

void syncDirectory(const std::filesystem::path& directory) {
    // A directory we may not open for reading still took the rename; there is nothing to flush
    // through, and failing the write now would report a replaced file as not written.
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return;
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        throwIoError("Failed to sync directory", directory, errno);
    }
}

int renameFile(const std::filesystem::path& source, const std::filesystem::path& target, bool replace) {
    const int result = replace ? ::rename(source.c_str(), target.c_str())
                               : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    return result == 0 ? 0 : errno;
}

}  // namespace halyard::state
