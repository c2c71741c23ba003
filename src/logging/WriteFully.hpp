// One write loop for the log sinks: records go straight to the file descriptor, nothing is
// buffered in the process.
#pragma once

#include <string_view>

namespace halyard::logging {

// Writes all of `data` to `fd`, retrying short writes and interrupted calls. Returns 0, or the
// errno of the write that failed.
int writeFully(int fd, std::string_view data);

}  // namespace halyard::logging
