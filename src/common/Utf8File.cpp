#include "common/Utf8File.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::common {

namespace {

[[noreturn]] void throwIo(const std::filesystem::path& path, int error) {
    throw IoError(path.string() + ": " + std::strerror(error));
}

struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

}  // namespace

std::string readUtf8File(const std::filesystem::path& path) {
    // O_NONBLOCK so that a FIFO planted at the path cannot hang the caller; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throwIo(path, errno);
    }
    Fd guard{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throwIo(path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        throw IoError(path.string() + ": not a regular file");
    }
    std::string content;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIo(path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (!isValidUtf8(content)) {
        throw IoError(path.string() + ": malformed UTF-8 input");
    }
    return content;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.substr(start, i - start));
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

std::vector<std::string> readUtf8Lines(const std::filesystem::path& path) {
    return splitLines(readUtf8File(path));
}

}  // namespace halyard::common
