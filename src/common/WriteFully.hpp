// The one write loop: all of a text to a file descriptor, nothing buffered in the process.
#pragma once

#include <string_view>

namespace halyard::common {

// Writes all of `data` to `fd`, retrying short writes and interrupted calls. Returns 0, or the
// errno of the write that failed.
int writeFully(int fd, std::string_view data);

}  // namespace halyard::common
