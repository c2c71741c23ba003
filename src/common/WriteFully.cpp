#include "common/WriteFully.hpp"

#include <unistd.h>

#include <cerrno>

namespace halyard::common {

int writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            return error;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace halyard::common
