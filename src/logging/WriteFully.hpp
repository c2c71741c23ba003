// One write loop for the log sinks: records go straight to the file descriptor, nothing is
// buffered in the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halyard::logging {

// Writes all of `data` to `fd`, retrying short writes and interrupted calls. Returns 0, or the
// errno of the write that failed.
int writeFully(int fd, std::string_view data);

// A sink's record buffer, given back to the allocator when the record that leaves it was a long
// one (the monitor ids of a large fleet run to hundreds of kilobytes): a sink lives as long as the
// process, and so would the largest record's buffer.
class ReleaseLargeBuffer {
public:
    explicit ReleaseLargeBuffer(std::string& buffer) : buffer_(buffer) {}
    ReleaseLargeBuffer(const ReleaseLargeBuffer&) = delete;
    ReleaseLargeBuffer& operator=(const ReleaseLargeBuffer&) = delete;
    ~ReleaseLargeBuffer() {
        if (buffer_.capacity() > kKeptBytes) {
            std::string().swap(buffer_);
        }
    }

private:
    static constexpr std::size_t kKeptBytes = 16 * 1024;
    std::string& buffer_;
};

}  // namespace halyard::logging
