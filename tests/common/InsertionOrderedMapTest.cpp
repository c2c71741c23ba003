/*
 * Pins that the map iterates in order of first insertion and that lookups stay right as entries
 * are replaced and erased.
 */
#include "common/InsertionOrderedMap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halyard::common {

TEST(InsertionOrderedMapTest, ReplacedKeysKeepTheirFirstPosition) {
    InsertionOrderedMap<long, std::string> map;
    map.put(7, "a");
    map.put(3, "b");
    // Replaces the value in place, so 7 stays in front of 3.
    map.put(7, "c");
    map.put(5, "d");
    EXPECT_EQ(map.keys(), (std::vector<long>{7, 3, 5}));
    EXPECT_EQ(map.values(), (std::vector<std::string>{"c", "b", "d"}));
    EXPECT_EQ(map.at(7), "c");
    EXPECT_EQ(map.find(4), map.end());
    EXPECT_THROW(map.at(4), std::out_of_range);
}

TEST(InsertionOrderedMapTest, EraseKeepsTheOrderAndTheLookupsOfTheRest) {
    InsertionOrderedMap<long, std::string> map;
    for (long key : {1, 2, 3, 4}) {
        map.put(key, std::to_string(key));
    }
    EXPECT_TRUE(map.erase(2));
    EXPECT_FALSE(map.erase(2));
    EXPECT_EQ(map.keys(), (std::vector<long>{1, 3, 4}));
    // Erasing 2 moves 4 forward by one place, and its lookup must follow.
    EXPECT_EQ(map.find(4)->second, "4");
    // An erased key counts as new and goes to the end.
    map.put(2, "again");
    EXPECT_EQ(map.keys(), (std::vector<long>{1, 3, 4, 2}));
    EXPECT_EQ(map.size(), 4u);
}

}  // namespace halyard::common
