/*
 * Reads whole files under a size cap and turns their bytes into checked text or lines.
 * readFileIfExists does the file access and reports a missing file as an empty result;
 * readUtf8File makes that an error and adds the UTF-8 check, and readUtf8Lines passes the result
 * on to splitLines. Failures leave as IoError, and the descriptor is closed on each way out.
 */
#include "common/Utf8File.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::common {

namespace {

// Owns one descriptor, so that the throws in readFileIfExists cannot leak it. A negative value, as
// from a failed open, is not closed.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string tooLarge(std::size_t maxBytes) {
    return "larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

[[noreturn]] void fail(std::string_view messagePrefix, const std::filesystem::path& path, const std::string& reason) {
    throw IoError(std::string(messagePrefix) + path.string() + ": " + reason);
}

[[noreturn]] void failErrno(std::string_view messagePrefix, const std::filesystem::path& path, int error) {
    fail(messagePrefix, path, std::system_category().message(error));
}

}  // namespace

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            std::string_view messagePrefix) {
    // O_NONBLOCK so that a FIFO planted at the path cannot hang the caller; it is refused below.
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (fd.fd < 0) {
        // ENOENT also covers a missing parent directory and a symbolic link whose target is gone.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        failErrno(messagePrefix, path, errno);
    }
    struct stat status {};
    if (::fstat(fd.fd, &status) != 0) {
        failErrno(messagePrefix, path, errno);
    }
    // Opening a directory read-only succeeds, so it has to be refused here to get a clear reason.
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
        // The + 1 cannot overflow the buffer, since it is added only when room is below its size.
        // With a cap of 100 and a file of 100 bytes, the first read asks for 101 and gets 100; the
        // second asks for 1 and gets 0, which ends the loop.
        const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t count = ::read(fd.fd, buffer, wanted);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failErrno(messagePrefix, path, errno);
        }
        if (count == 0) {
            break;
        }
        // Throwing before the append keeps content.size() at or below maxBytes, so the subtraction
        // that gives `room` never wraps.
        if (static_cast<std::size_t>(count) > room) {
            fail(messagePrefix, path, "file grew while being read and is " + tooLarge(maxBytes));
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

std::string readUtf8File(const std::filesystem::path& path, std::size_t maxBytes) {
    auto content = readFileIfExists(path, maxBytes, "");
    if (!content) {
        throw IoError(path.string() + ": " + std::system_category().message(ENOENT));
    }
    if (!isValidUtf8(*content)) {
        throw IoError(path.string() + ": malformed UTF-8 input");
    }
    // `*content` is no plain local name, so without std::move the string would be copied.
    return std::move(*content);
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.substr(start, i - start));
            // Stepping over the LF makes CR LF one break: "a\r\nb\n" gives "a" and "b", while
            // "a\n\nb" keeps its empty middle line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.emplace_back(text.substr(start));
    }
    return lines;
}

std::vector<std::string> readUtf8Lines(const std::filesystem::path& path, std::size_t maxBytes) {
    return splitLines(readUtf8File(path, maxBytes));
}

}  // namespace halyard::common
