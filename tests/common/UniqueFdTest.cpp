/*
 * Checks that a descriptor has a single owner at a time and is closed once, when that owner is
 * destroyed, reset or assigned over. The tests open real descriptors and ask the kernel whether
 * the numbers are still in use.
 */
#include "common/UniqueFd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace halyard::common {
namespace {

int openDevNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// F_GETFD fails on a number that is not open. The answer concerns the number alone, so nothing may
// open another file between the expected close and this check, or the number could be in use
// again.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor closed twice may by then be another one's number: only the last owner closes.
TEST(UniqueFdTest, OnlyTheLastOwnerClosesAndOnlyOnce) {
    const int fd = openDevNull();
    ASSERT_GE(fd, 0);
    UniqueFd owner;
    {
        UniqueFd first(fd);
        UniqueFd second(std::move(first));
        owner = std::move(second);
        EXPECT_FALSE(first.valid());
        EXPECT_FALSE(second.valid());
    }
    EXPECT_TRUE(isOpen(fd));
    EXPECT_EQ(owner.get(), fd);

    const int other = openDevNull();
    ASSERT_GE(other, 0);
    UniqueFd replaced(other);
    // The target already holds a descriptor, which move assignment must close before taking the
    // new one, or it would leak.
    replaced = std::move(owner);
    EXPECT_FALSE(isOpen(other));
    EXPECT_TRUE(isOpen(fd));

    const int released = replaced.release();
    EXPECT_EQ(released, fd);
    // After release() the owner is empty, so this reset must leave fd open; the block below takes
    // it over and closes it.
    replaced.reset();
    EXPECT_TRUE(isOpen(fd));
    { const UniqueFd last(released); }
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFdTest, ResetClosesTheOldDescriptorAndTakesTheNew) {
    const int fd = openDevNull();
    const int other = openDevNull();
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    UniqueFd owner(fd);
    owner.reset(other);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(owner.get(), other);
    owner.reset();
    EXPECT_FALSE(isOpen(other));
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(UniqueFd(-1).valid());
}

}  // namespace
}  // namespace halyard::common
