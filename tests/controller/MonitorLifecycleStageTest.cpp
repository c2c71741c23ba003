/*
 * Checks the mapping from a lifecycle stage's wire text to its enum value. Each row pairs an
 * optional text with the expected stage, and one parameterized test passes it through the
 * conversion. Text that is not an exact match, or is absent, must give UNKNOWN rather than an
 * error.
 */
#include "controller/MonitorLifecycleStage.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace halyard::controller {

struct StageCase {
    // No value stands for an absent text, which is a separate case from an empty one.
    std::optional<std::string> text;
    MonitorLifecycleStage expected;
};

// The quotes keep a leading space visible and tell an empty text from an absent one in failure
// output.
void PrintTo(const StageCase& c, std::ostream* os) {
    *os << (c.text ? "\"" + *c.text + "\"" : std::string("absent"));
}

class MonitorLifecycleStageFromTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(MonitorLifecycleStageFromTest, MatchesWireTextExactly) {
    const auto& c = GetParam();
    // The view points into the parameter's own string, which outlives the call.
    EXPECT_EQ(monitorLifecycleStageFrom(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.expected);
}

// Wrong case, a leading space, an empty text and an unlisted word all fall back to UNKNOWN, so "
// ENABLED" is not trimmed into a match. With no name generator, gtest names the cases by index
// from 0, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Texts, MonitorLifecycleStageFromTest,
                         ::testing::Values(StageCase{"UNKNOWN", MonitorLifecycleStage::UNKNOWN},
                                           StageCase{"DISABLED", MonitorLifecycleStage::DISABLED},
                                           StageCase{"INITIALIZING", MonitorLifecycleStage::INITIALIZING},
                                           StageCase{"BOOTSTRAPPING", MonitorLifecycleStage::BOOTSTRAPPING},
                                           StageCase{"ENABLED", MonitorLifecycleStage::ENABLED},
                                           StageCase{"INVALIDATING", MonitorLifecycleStage::INVALIDATING},
                                           StageCase{"initializing", MonitorLifecycleStage::UNKNOWN},
                                           StageCase{"Initializing", MonitorLifecycleStage::UNKNOWN},
                                           StageCase{" ENABLED", MonitorLifecycleStage::UNKNOWN},
                                           StageCase{"", MonitorLifecycleStage::UNKNOWN},
                                           StageCase{"RETIRED", MonitorLifecycleStage::UNKNOWN},
                                           StageCase{std::nullopt, MonitorLifecycleStage::UNKNOWN}));

}  // namespace halyard::controller
