#include "common/FileReading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/Errors.hpp"
#include "common/UniqueFd.hpp"

namespace halyard::common {

namespace {

std::string tooLarge(std::size_t maxBytes) {
    return "larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

[[noreturn]] void fail(std::string_view messagePrefix, const std::filesystem::path& path, const std::string& reason) {
    throw IoError(std::string(messagePrefix) + path.string() + ": " + reason);
}

[[noreturn]] void failErrno(std::string_view messagePrefix, const std::filesystem::path& path, int error) {
    fail(messagePrefix, path, errnoText(error));
}

}  // namespace

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            std::string_view messagePrefix) {
    // O_NONBLOCK so that a FIFO planted at the path cannot hang the caller; it is refused below.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        failErrno(messagePrefix, path, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        failErrno(messagePrefix, path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        failErrno(messagePrefix, path, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(messagePrefix, path, "not a regular file");
    }
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > maxBytes) {
        fail(messagePrefix, path, "file of " + std::to_string(size) + " bytes is " + tooLarge(maxBytes));
    }
    std::string content;
    // One allocation for the size the file has; a file that grows on is cut off at the cap.
    content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        // One byte beyond the cap is enough to tell that the file is too large.
        const std::size_t room = maxBytes - content.size();
        const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t count = ::read(fd.get(), buffer, wanted);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failErrno(messagePrefix, path, errno);
        }
        if (count == 0) {
            break;
        }
        if (static_cast<std::size_t>(count) > room) {
            fail(messagePrefix, path, "file grew while being read and is " + tooLarge(maxBytes));
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes, std::string_view messagePrefix) {
    auto content = readFileIfExists(path, maxBytes, messagePrefix);
    if (!content) {
        failErrno(messagePrefix, path, ENOENT);
    }
    return std::move(*content);
}

}  // namespace halyard::common
