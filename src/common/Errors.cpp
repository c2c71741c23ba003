/*
 * Turns exceptions into text and data for log records: a one-line summary, a short trace, or a
 * list of cause-chain entries. The project's own errors supply their type name, message, cause and
 * stack themselves; for others the code uses the demangled type, what() and std::nested_exception.
 * traceEntries walks the chain by rethrowing each exception_ptr and asking causeOf for the next
 * one, and formatTrace prints what it collected.
 */
#include "common/Errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace halyard::common {

// Out of line, so that the stack begins here whichever error type is built.
HalyardError::HalyardError() : stack_(CapturedStack::here()) {}

HalyardError::HalyardError(std::optional<std::string> message, std::exception_ptr cause)
    : message_(std::move(message)), cause_(std::move(cause)), stack_(CapturedStack::here()) {}

std::string errnoText(int error) {
    // strerrordesc_np reads a constant table: no buffer shared between threads, no translation.
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error " + std::to_string(error);
}

std::string simpleTypeName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const HalyardError*>(&error)) {
        return own->typeName();
    }
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter; when it fails,
    // the mangled name is used as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Drop template arguments and namespaces: "std::__1::out_of_range" -> "out_of_range".
    if (auto angle = name.find('<'); angle != std::string::npos) {
        // Template arguments go first because they may contain "::" themselves:
        // "ns::Box<std::string>" becomes "ns::Box" and then "Box", while cutting at the last "::"
        // first would leave "string>".
        name.erase(angle);
    }
    if (auto colon = name.rfind("::"); colon != std::string::npos) {
        name.erase(0, colon + 2);
    }
    return name;
}

namespace {
// Gives nullopt only for a project error built without a message. Other exceptions yield what()
// even when it is empty, so summarizeThrowable falls back to the type name for project errors
// alone.
std::optional<std::string> messageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const HalyardError*>(&error)) {
        return own->message();
    }
    return std::string(error.what());
}
}  // namespace

std::string summarizeThrowable(const std::exception& error) {
    if (auto message = messageOf(error)) {
        return *message;
    }
    auto name = simpleTypeName(error);
    return name.empty() ? "unknown error" : name;
}

std::string summarizeThrowable(const std::exception_ptr& error) {
    if (!error) {
        return "unknown error";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return summarizeThrowable(e);
    } catch (...) {
        return "unknown error";
    }
}

std::exception_ptr causeOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const HalyardError*>(&error)) {
        return own->cause();
    }
    // This cast goes sideways: an object thrown by std::throw_with_nested derives from both its
    // own exception type and std::nested_exception.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
        return nested->nested_ptr();
    }
    return nullptr;
}

std::vector<TraceEntry> traceEntries(const std::exception_ptr& error) {
    std::vector<TraceEntry> entries;
    std::exception_ptr current = error;
    // Bounded, in case a cause chain ever loops back on itself.
    for (int depth = 0; current && depth < 32; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            const auto* own = dynamic_cast<const HalyardError*>(&e);
            entries.push_back({simpleTypeName(e), messageOf(e), own != nullptr ? own->stack() : CapturedStack()});
            // The handler keeps e alive while current is replaced, and the entry already holds its
            // own copies.
            current = causeOf(e);
        } catch (...) {
            entries.push_back({"unknown error", std::nullopt, CapturedStack()});
            current = nullptr;
        }
    }
    return entries;
}

std::string formatTrace(const std::exception_ptr& error) {
    std::string trace;
    bool first = true;
    for (const auto& entry : traceEntries(error)) {
        if (!first) {
            trace += "\nCaused by: ";
        }
        first = false;
        trace += entry.type;
        if (entry.message) {
            trace += ": " + *entry.message;
        }
    }
    return trace;
}

}  // namespace halyard::common
