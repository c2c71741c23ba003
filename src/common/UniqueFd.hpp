// The one owner of a file descriptor: move-only, closing what it holds when it is destroyed or
// given another descriptor, so that no path, the throwing ones included, leaks one.
#pragma once

namespace halyard::common {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes `fd`; a negative value (a failed open, say) holds nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // The descriptor, or -1 when none is held.
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it; the caller owns it from now on.
    int release() noexcept;
    // Closes the descriptor held (a close error is not reported) and takes `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

}  // namespace halyard::common
