/*
 * Pins that the set iterates in order of first insertion and ignores repeats, for numbers and for
 * strings.
 */
#include "common/InsertionOrderedSet.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::common {

TEST(InsertionOrderedSetTest, KeepsTheFirstPositionOfEveryValue) {
    // The constructor drops repeats as add does: the second 7 leaves no trace.
    InsertionOrderedSet<std::int64_t> set(std::vector<std::int64_t>{7, 3, 7, -1});
    EXPECT_TRUE(set.add(5));
    // False tells the caller that the value was already there.
    EXPECT_FALSE(set.add(3));
    EXPECT_EQ(set.values(), (std::vector<std::int64_t>{7, 3, -1, 5}));
    EXPECT_EQ(std::vector<std::int64_t>(set.begin(), set.end()), set.values());
    EXPECT_TRUE(set.contains(-1));
    EXPECT_FALSE(set.contains(4));
    EXPECT_EQ(set.size(), 4u);

    InsertionOrderedSet<std::string> texts;
    EXPECT_TRUE(texts.empty());
    texts.add("10.0.0.2");
    texts.add("10.0.0.1");
    texts.add("10.0.0.2");
    EXPECT_EQ(texts.values(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
}

}  // namespace halyard::common
