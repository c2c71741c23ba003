// The project's error types: each has an optional message and an optional cause.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/StackTrace.hpp"

namespace halyard::common {

// Base of every error Halyard throws. `what()` is the message, or "" when there is none;
// `message()` tells the two apart. Each takes the stack where it is created, for the trace of a
// log record.
class HalyardError : public std::exception {
public:
    HalyardError();
    explicit HalyardError(std::optional<std::string> message, std::exception_ptr cause = nullptr);

    const char* what() const noexcept override { return message_ ? message_->c_str() : ""; }
    const std::optional<std::string>& message() const noexcept { return message_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    const CapturedStack& stack() const noexcept { return stack_; }
    // The unqualified type name, as failure summaries and traces print it.
    virtual const char* typeName() const noexcept { return "HalyardError"; }

private:
    std::optional<std::string> message_;
    std::exception_ptr cause_;
    CapturedStack stack_;
};

#define HALYARD_DEFINE_ERROR(Name, Base)                                 \
    class Name : public Base {                                           \
    public:                                                              \
        using Base::Base;                                                \
        const char* typeName() const noexcept override { return #Name; } \
    }

// An operation met a state it cannot work with (a failed command, invalid file content ...).
HALYARD_DEFINE_ERROR(IllegalStateError, HalyardError);
// A caller passed something unusable.
HALYARD_DEFINE_ERROR(InvalidArgumentError, HalyardError);
// The operating system refused a file, socket or process operation.
HALYARD_DEFINE_ERROR(IoError, HalyardError);
HALYARD_DEFINE_ERROR(ConnectError, IoError);
HALYARD_DEFINE_ERROR(TimeoutError, IoError);
HALYARD_DEFINE_ERROR(UnknownHostError, IoError);
// An orderly stop cut a wait short.
HALYARD_DEFINE_ERROR(InterruptedError, HalyardError);

// An HTTP answer outside 200..299, or a success answer whose body could not be read.
class HttpClientError : public HalyardError {
public:
    HttpClientError(int status, std::string body, std::optional<std::string> message,
                    std::exception_ptr cause = nullptr)
        : HalyardError(std::move(message), std::move(cause)), status_(status), body_(std::move(body)) {}
    int status() const noexcept { return status_; }
    const std::string& body() const noexcept { return body_; }
    const char* typeName() const noexcept override { return "HttpClientError"; }

private:
    int status_;
    std::string body_;
};

// A request that could not be sent or answered, or an error answer carrying "Retry-After".
class RetryableHttpError : public HalyardError {
public:
    using HalyardError::HalyardError;
    const char* typeName() const noexcept override { return "RetryableHttpError"; }
};

// The system's text for an errno value ("No such file or directory"), as strerror gives it in the
// C locale, and "Unknown error <n>" for a value it has no text for. Unlike strerror it is safe on
// any thread and does not depend on the locale.
std::string errnoText(int error);

// The unqualified type name of any exception (ours by typeName(), others demangled).
std::string simpleTypeName(const std::exception& error);

// The failure summary of log lines: the message whenever there is one (an empty one counts),
// else the type's simple name, else "unknown error".
std::string summarizeThrowable(const std::exception& error);
std::string summarizeThrowable(const std::exception_ptr& error);

// The cause of `error`, when it has one (our own errors and std::nested_exception).
std::exception_ptr causeOf(const std::exception& error);

// One link of a cause chain: the simple type name ("unknown error" for what is no
// std::exception), the message, when the error carries one, and the stack where it was created
// (none for an error that is not ours).
struct TraceEntry {
    std::string type;
    std::optional<std::string> message;
    CapturedStack stack;
};
// `error` and its causes, outermost first (at most 32, in case a chain ever loops back).
std::vector<TraceEntry> traceEntries(const std::exception_ptr& error);

// The short trace: "Type: message" then "Caused by: Type: message" for each cause, joined by
// line breaks, without a final line break and without frames.
std::string formatTrace(const std::exception_ptr& error);

}  // namespace halyard::common
