#include "state/FileOperations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/Errors.hpp"
#include "common/FileReading.hpp"
#include "common/Text.hpp"
#include "common/UniqueFd.hpp"

namespace halyard::state {

void throwIoError(const std::string& what, const std::filesystem::path& path, int errorNumber) {
    throw common::IoError(what + " " + path.string() + ": " + common::errnoText(errorNumber));
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes) {
    return common::readFileIfExists(path, maxBytes, "Failed to read ");
}

std::optional<std::string> readUtf8FileIfExists(const std::filesystem::path& path, std::size_t maxBytes) {
    auto content = readFileIfExists(path, maxBytes);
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
    // ENOTDIR means that a component on the way is not a directory, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    throwIoError("Failed to test existence of", path, errno);
}

std::filesystem::path temporaryDirectoryFor(const std::filesystem::path& target) {
    if (target.has_parent_path()) {
        return target.parent_path();
    }
    // The error_code overload keeps std::filesystem from throwing its own exception type, so
    // callers meet only IoError here.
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
    const common::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        return;
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        throwIoError("Failed to sync directory", directory, errno);
    }
}

int renameFile(const std::filesystem::path& source, const std::filesystem::path& target, bool replace) {
    // Plain rename replaces an existing target in one step; with RENAME_NOREPLACE an existing
    // target gives EEXIST and stays as it was. A target on another file system gives EXDEV in both
    // cases.
    const int result = replace ? ::rename(source.c_str(), target.c_str())
                               : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    return result == 0 ? 0 : errno;
}

}  // namespace halyard::state
