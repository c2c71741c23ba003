/*
 * Checks, from a table of cases, how monitorLifecycleStageFrom turns the wire text into a stage.
 * The exact upper-case names give their stages; other case, a leading blank, an empty, unlisted or
 * absent text gives UNKNOWN and no error. Each StageCase row becomes one test.
 */
#include "controller/MonitorLifecycleStage.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace halyard::controller {

struct StageCase {
    std::string name;
    // Absent and empty are separate inputs, though both give UNKNOWN.
    std::optional<std::string> text;
    MonitorLifecycleStage expected;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside StageCase.
void PrintTo(const StageCase& c, std::ostream* os) {
    *os << (c.text ? "\"" + *c.text + "\"" : std::string("absent"));
}

class MonitorLifecycleStageFromTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(MonitorLifecycleStageFromTest, MatchesWireTextExactly) {
    const auto& c = GetParam();
    // The view points into the parameter's own string, which outlives the call.
    EXPECT_EQ(monitorLifecycleStageFrom(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.expected);
}

// The last argument uses the row's name as the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, MonitorLifecycleStageFromTest,
    ::testing::Values(StageCase{"Unknown", "UNKNOWN", MonitorLifecycleStage::UNKNOWN},
                      StageCase{"Disabled", "DISABLED", MonitorLifecycleStage::DISABLED},
                      StageCase{"Initializing", "INITIALIZING", MonitorLifecycleStage::INITIALIZING},
                      StageCase{"Bootstrapping", "BOOTSTRAPPING", MonitorLifecycleStage::BOOTSTRAPPING},
                      StageCase{"Enabled", "ENABLED", MonitorLifecycleStage::ENABLED},
                      StageCase{"Invalidating", "INVALIDATING", MonitorLifecycleStage::INVALIDATING},
                      StageCase{"LowerCase", "initializing", MonitorLifecycleStage::UNKNOWN},
                      StageCase{"CapitalisedOnly", "Initializing", MonitorLifecycleStage::UNKNOWN},
                      StageCase{"LeadingBlank", " ENABLED", MonitorLifecycleStage::UNKNOWN},
                      StageCase{"Empty", "", MonitorLifecycleStage::UNKNOWN},
                      StageCase{"NoStage", "RETIRED", MonitorLifecycleStage::UNKNOWN},
                      StageCase{"Absent", std::nullopt, MonitorLifecycleStage::UNKNOWN}),
    [](const auto& info) { return info.param.name; });

}  // namespace halyard::controller
