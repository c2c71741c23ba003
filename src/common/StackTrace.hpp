// The stack where one of our errors was created: return addresses only when it is taken, names,
// files and lines from the build's debug information only when a log record writes it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace halyard::common {

// One frame as a trace line shows it: the demangled function name and, where the debug
// information has them, the source file and line (empty file and 0 otherwise).
struct StackFrame {
    std::string function;
    std::string file;
    std::size_t line = 0;
};

class CapturedStack {
public:
    // The most frames a stack keeps: deeper stacks lose their outermost frames.
    static constexpr std::size_t kMaxFrames = 64;

    // No frames: what a default-built error or a library's error shows.
    CapturedStack() = default;

    // The calling thread's stack from the caller of `here` outwards. Cheap: one unwind of the
    // return addresses into one allocation, no symbol is looked up.
    static CapturedStack here() noexcept;

    bool empty() const noexcept;

    // The frames innermost first, without the frames of the C++ runtime and the exception
    // machinery and without the constructors of the error type that took the stack. Addresses
    // not named before are named now, in a short-lived child of this process; a frame that
    // cannot be named in time shows its address.
    std::vector<StackFrame> frames() const;

private:
    struct Addresses;
    // Shared, so that copying an error (every throw and exception_ptr may) copies no frames.
    std::shared_ptr<const Addresses> addresses_;
};

}  // namespace halyard::common
