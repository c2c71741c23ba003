#include "common/UniqueFd.hpp"

#include <unistd.h>

#include <utility>

namespace halyard::common {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() noexcept {
    return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) noexcept {
    const int previous = std::exchange(fd_, fd < 0 ? -1 : fd);
    if (previous >= 0) {
        ::close(previous);
    }
}

}  // namespace halyard::common
