#include "common/Errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace halyard::common {

TEST(ErrorsTest, SummaryIsTheMessageEvenWhenEmptyElseTheTypeName) {
    EXPECT_EQ(summarizeThrowable(IllegalStateError("boom")), "boom");
    EXPECT_EQ(summarizeThrowable(IllegalStateError(std::string())), "");
    EXPECT_EQ(summarizeThrowable(IoError()), "IoError");
    EXPECT_EQ(summarizeThrowable(std::make_exception_ptr(std::out_of_range("range"))), "range");
    // A null exception_ptr must not be rethrown to inspect it, so it has a text of its own.
    EXPECT_EQ(summarizeThrowable(std::exception_ptr()), "unknown error");
}

TEST(ErrorsTest, TraceListsTheCauseChain) {
    auto inner = std::make_exception_ptr(IoError("disk full"));
    // Passing inner as the cause is what yields the "Caused by" line.
    auto outer = std::make_exception_ptr(IllegalStateError("write failed", inner));
    EXPECT_EQ(formatTrace(outer), "IllegalStateError: write failed\nCaused by: IoError: disk full");
    EXPECT_EQ(formatTrace(std::make_exception_ptr(TimeoutError())), "TimeoutError");
}

// strerrordesc_np has no text for a value the system does not know: that must still read as
// strerror's, never as a null string.
TEST(ErrorsTest, ErrnoTextIsTheSystemsTextOrUnknownError) {
    EXPECT_EQ(errnoText(ENOENT), "No such file or directory");
    EXPECT_EQ(errnoText(4242), "Unknown error 4242");
    EXPECT_EQ(errnoText(-1), "Unknown error -1");
}

}  // namespace halyard::common
