/*
 * Checks a constexpr table that turns enumerators into text and text back into enumerators. An
 * unknown text gives an empty optional, while an enumerator without an entry throws, so the two
 * directions fail in different ways.
 */
#include "common/EnumNames.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halyard::common {
namespace {

enum class Color { RED, GREEN, BLUE, UNNAMED };

// Listed out of enumerator order: the lookups must not depend on it.
constexpr auto kColors = enumNames<Color>({{Color::BLUE, "BLUE"}, {Color::RED, "RED"}, {Color::GREEN, "GREEN"}});

TEST(EnumNamesTest, LooksUpBothWaysWhateverTheOrderOfTheTable) {
    // Compiles only while the lookup stays usable in a constant expression.
    static_assert(kColors.nameOf(Color::GREEN) == "GREEN");
    EXPECT_EQ(kColors.nameOf(Color::RED), "RED");
    EXPECT_EQ(kColors.nameOf(Color::BLUE), "BLUE");
    EXPECT_EQ(kColors.valueOf("RED"), Color::RED);
    EXPECT_EQ(kColors.valueOf("BLUE"), Color::BLUE);
    // Text must match byte for byte: neither case nor blanks are forgiven.
    EXPECT_EQ(kColors.valueOf("blue"), std::nullopt);
    EXPECT_EQ(kColors.valueOf(" RED"), std::nullopt);
    EXPECT_EQ(kColors.valueOf(""), std::nullopt);
    EXPECT_THROW((void)kColors.nameOf(Color::UNNAMED), std::out_of_range);
}

}  // namespace
}  // namespace halyard::common
