#include "common/StackTrace.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/stacktrace.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/UniqueFd.hpp"
#include "common/WriteFully.hpp"

namespace halyard::common {

struct CapturedStack::Addresses {
    std::vector<const void*> returnAddresses;
};

namespace {

// Calls `visit` with the position of each character of a demangled name that lies outside
// template arguments and ABI tags, up to the parameter list; returns where that list starts
// (the name's size when it has none).
template <typename Visit>
std::size_t scanOutsideBrackets(std::string_view name, Visit visit) {
    int depth = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ']') {
            --depth;
        } else if (depth == 0) {
            if (c == '(') {
                return i;
            }
            visit(i);
        }
    }
    return name.size();
}

// The name without a function template's return type ("std::vector<int> ns::f<int>(int)" ->
// "ns::f<int>(int)"): the last blank before the parameter list, outside brackets, ends it.
std::string_view withoutReturnType(std::string_view name) {
    std::size_t start = 0;
    scanOutsideBrackets(name, [&](std::size_t i) {
        if (name[i] == ' ') {
            start = i + 1;
        }
    });
    return name.substr(start);
}

// "ns::Type::Type(args)" for a constructor of a type whose name ends in "Error".
bool isErrorConstructor(std::string_view name) {
    name = withoutReturnType(name);
    std::size_t lastSeparator = std::string_view::npos;
    std::size_t previousSeparator = std::string_view::npos;
    const std::size_t end = scanOutsideBrackets(name, [&](std::size_t i) {
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            previousSeparator = lastSeparator;
            lastSeparator = i;
        }
    });
    if (lastSeparator == std::string_view::npos) {
        return false;
    }
    auto strip = [](std::string_view part) {
        // An ABI tag ("[abi:cxx11]") belongs to neither name.
        const auto tag = part.find('[');
        return tag == std::string_view::npos ? part : part.substr(0, tag);
    };
    const std::size_t typeStart = previousSeparator == std::string_view::npos ? 0 : previousSeparator + 2;
    const auto type = strip(name.substr(typeStart, lastSeparator - typeStart));
    const auto function = strip(name.substr(lastSeparator + 2, end - lastSeparator - 2));
    return type == function && type.ends_with("Error");
}

// Frames of the C++ runtime, the C library's start of a process or thread, and the unwinder.
bool isRuntimeFrame(std::string_view name, const void* address) {
    static constexpr std::array<std::string_view, 11> kPrefixes = {
        "std::",   "__gnu_cxx::", "__cxxabiv1::",        "__cxa_", "_Unwind_", "__libc_start", "_start", "start_thread",
        "__clone", "clone3",      "boost::stacktrace::",
    };
    const auto qualified = withoutReturnType(name);
    for (const auto prefix : kPrefixes) {
        if (qualified.starts_with(prefix)) {
            return true;
        }
    }
    static constexpr std::array<std::string_view, 4> kRuntimeLibraries = {"libstdc++.so", "libgcc_s.so", "libc.so",
                                                                          "ld-linux"};
    Dl_info info{};
    if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        std::string_view file = info.dli_fname;
        if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
            file.remove_prefix(slash + 1);
        }
        for (const auto library : kRuntimeLibraries) {
            if (file.starts_with(library)) {
                return true;
            }
        }
    }
    return false;
}

// How long a record waits for the names of its frames; past it, they show as addresses.
constexpr auto kSymbolizeDeadline = std::chrono::seconds(5);
// The most bytes of names and paths that one look-up brings back.
constexpr std::size_t kMaxSymbolText = 1024 * 1024;
// Distinct addresses kept named: far more than the program's own throw sites.
constexpr std::size_t kMaxKnownSymbols = 4096;

// The symbols of `addresses`, read in a child of this process that ends right after: the
// debug-information reader keeps everything it has read for the life of its process, which is
// tens of megabytes where the C library's debug information is installed, so none of it is
// kept in the daemon. Nothing when the child cannot be made, fails or takes too long.
std::optional<std::vector<StackFrame>> symbolizeInChild(const std::vector<const void*>& addresses) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        // The child: every record is name, file and line, each ended by a NUL.
        std::string text;
        for (const void* address : addresses) {
            // A return address is the instruction after the call, which may belong to the next
            // line or even the next function: the call itself is one byte before it.
            const boost::stacktrace::frame frame(static_cast<const char*>(address) - 1);
            const std::string file = frame.source_file();
            text += frame.name();
            text += '\0';
            text += file;
            text += '\0';
            text += std::to_string(file.empty() ? 0 : frame.source_line());
            text += '\0';
        }
        (void)writeFully(writeEnd.get(), text);
        ::_exit(0);
    }
    writeEnd.reset();

    std::string text;
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + kSymbolizeDeadline;
    while (text.size() <= kMaxSymbolText) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd poll{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&poll, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[16384];
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!complete) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    std::vector<StackFrame> symbols;
    std::size_t at = 0;
    const auto field = [&](std::string& into) {
        const auto end = text.find('\0', at);
        if (end == std::string::npos) {
            return false;
        }
        into.assign(text, at, end - at);
        at = end + 1;
        return true;
    };
    while (complete && symbols.size() < addresses.size()) {
        StackFrame symbol;
        std::string line;
        if (!field(symbol.function) || !field(symbol.file) || !field(line)) {
            return std::nullopt;
        }
        symbol.line = static_cast<std::size_t>(std::strtoull(line.c_str(), nullptr, 10));
        symbols.push_back(std::move(symbol));
    }
    if (symbols.size() != addresses.size()) {
        return std::nullopt;
    }
    return symbols;
}

// The symbols of `returnAddresses`, in order. The stacks of one throw site repeat from cycle to
// cycle, so each address is looked up once; one that could not be named stays unnamed.
std::vector<StackFrame> symbolsOf(const std::vector<const void*>& returnAddresses) {
    static std::mutex mutex;
    static std::unordered_map<const void*, StackFrame> known;
    const std::lock_guard lock(mutex);
    std::vector<const void*> unknown;
    for (const void* address : returnAddresses) {
        if (!known.contains(address) && std::find(unknown.begin(), unknown.end(), address) == unknown.end()) {
            unknown.push_back(address);
        }
    }
    if (!unknown.empty()) {
        if (known.size() + unknown.size() > kMaxKnownSymbols) {
            known.clear();
        }
        auto symbols = symbolizeInChild(unknown);
        for (std::size_t i = 0; i < unknown.size(); ++i) {
            known[unknown[i]] = symbols ? std::move((*symbols)[i]) : StackFrame{};
        }
    }
    std::vector<StackFrame> symbols;
    symbols.reserve(returnAddresses.size());
    for (const void* address : returnAddresses) {
        symbols.push_back(known.at(address));
    }
    return symbols;
}
}  // namespace

[[gnu::noinline]] CapturedStack CapturedStack::here() noexcept {
    CapturedStack stack;
    try {
        // Skips this function; the error's constructors are left out when the frames are read.
        const boost::stacktrace::stacktrace trace(1, kMaxFrames);
        auto addresses = std::make_shared<Addresses>();
        addresses->returnAddresses.reserve(trace.size());
        for (const auto& frame : trace) {
            addresses->returnAddresses.push_back(frame.address());
        }
        stack.addresses_ = std::move(addresses);
    } catch (...) {
        // Out of memory: the error goes without its frames.
    }
    return stack;
}

bool CapturedStack::empty() const noexcept {
    return !addresses_ || addresses_->returnAddresses.empty();
}

std::vector<StackFrame> CapturedStack::frames() const {
    std::vector<StackFrame> frames;
    if (empty()) {
        return frames;
    }
    auto symbols = symbolsOf(addresses_->returnAddresses);
    bool leading = true;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const void* returnAddress = addresses_->returnAddresses[i];
        StackFrame& frame = symbols[i];
        const bool runtime = isRuntimeFrame(frame.function, returnAddress);
        if (leading && (runtime || isErrorConstructor(frame.function))) {
            continue;
        }
        leading = false;
        if (runtime) {
            continue;
        }
        if (frame.function.empty()) {
            char text[2 + 2 * sizeof(void*) + 1];
            std::snprintf(text, sizeof text, "%p", returnAddress);
            frame.function = text;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace halyard::common
