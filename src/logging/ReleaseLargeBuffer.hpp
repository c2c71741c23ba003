#pragma once

#include <cstddef>
#include <string>

namespace halyard::logging {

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
