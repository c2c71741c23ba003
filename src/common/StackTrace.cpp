#include "common/StackTrace.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/stacktrace.hpp>
#include <string_view>

namespace halyard::common {

struct CapturedStack::Addresses {
    std::vector<const void*> returnAddresses;
};

namespace {

// The name without a function template's return type ("std::vector<int> ns::f<int>(int)" ->
// "ns::f<int>(int)"): the last blank before the parameter list, outside brackets, ends it.
std::string_view withoutReturnType(std::string_view name) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ']') {
            --depth;
        } else if (c == '(' && depth == 0) {
            break;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    return name.substr(start);
}

// "ns::Type::Type(args)" for a constructor of a type whose name ends in "Error".
bool isErrorConstructor(std::string_view name) {
    name = withoutReturnType(name);
    int depth = 0;
    std::size_t end = name.size();
    std::size_t lastSeparator = std::string_view::npos;
    std::size_t previousSeparator = std::string_view::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ']') {
            --depth;
        } else if (c == '(' && depth == 0) {
            end = i;
            break;
        } else if (c == ':' && depth == 0 && i + 1 < name.size() && name[i + 1] == ':') {
            previousSeparator = lastSeparator;
            lastSeparator = i;
            ++i;
        }
    }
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
        "std::",    "__gnu_cxx::",  "__cxxabiv1::", "__cxa_",      "_Unwind_",           "__libc_start",
        "_start",   "start_thread", "__clone",      "clone3",      "boost::stacktrace::",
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
    bool leading = true;
    for (const void* returnAddress : addresses_->returnAddresses) {
        // A return address is the instruction after the call, which may belong to the next line
        // or even the next function: the call itself is one byte before it.
        const boost::stacktrace::frame frame(static_cast<const char*>(returnAddress) - 1);
        std::string name = frame.name();
        const bool runtime = isRuntimeFrame(name, returnAddress);
        if (leading && (runtime || isErrorConstructor(name))) {
            continue;
        }
        leading = false;
        if (runtime) {
            continue;
        }
        StackFrame shown;
        if (name.empty()) {
            char text[2 + 2 * sizeof(void*) + 1];
            std::snprintf(text, sizeof text, "%p", returnAddress);
            name = text;
        }
        shown.function = std::move(name);
        shown.file = frame.source_file();
        shown.line = shown.file.empty() ? 0 : frame.source_line();
        frames.push_back(std::move(shown));
    }
    return frames;
}

}  // namespace halyard::common
