#include "logging/LoggerNameAbbreviator.hpp"

#include <gtest/gtest.h>

namespace halyard::logging {

struct AbbreviationCase {
    std::string caseName;
    std::string name;
    std::string expected;
    friend void PrintTo(const AbbreviationCase& c, std::ostream* out) { *out << c.caseName; }
};

class LoggerNameAbbreviatorTest : public ::testing::TestWithParam<AbbreviationCase> {};

TEST_P(LoggerNameAbbreviatorTest, ShortensLeadingSegmentsOnly) {
    EXPECT_EQ(abbreviateLoggerName(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LoggerNameAbbreviatorTest,
    ::testing::Values(
        // Short names and names without a dot stay whole.
        AbbreviationCase{"OneWord", "main", "main"}, AbbreviationCase{"ShortDotted", "a.b.C", "a.b.C"},
        AbbreviationCase{"LongWithoutDot", "ThisLoggerNameIsLongButHasNoDotAnywhereInIt",
                         "ThisLoggerNameIsLongButHasNoDotAnywhereInIt"},
        // 38 characters: below the target, whole.
        AbbreviationCase{"BelowTheTarget", "halyard.bird.BirdProtocolSessionParser",
                         "halyard.bird.BirdProtocolSessionParser"},
        // Exactly 39 characters: the first segment is still cut.
        AbbreviationCase{"AtTheTarget", "halyard.state.RuntimeConfigAppliedState", "h.state.RuntimeConfigAppliedState"},
        // Shortening stops once enough is removed; later segments stay whole.
        AbbreviationCase{"StopsOnceShortEnough", "halyard.controller.http.CheckInApiServiceClient",
                         "h.c.http.CheckInApiServiceClient"},
        AbbreviationCase{"BothPackageSegmentsCut", "halyard.reconcile.CollectorConfigurationOrchestrator",
                         "h.r.CollectorConfigurationOrchestrator"},
        AbbreviationCase{"FourSegmentsCut", "org.example.collector.service.CollectorConfigurationOrchestrator",
                         "o.e.c.s.CollectorConfigurationOrchestrator"},
        // The type's own name is never cut, even when it alone passes the target.
        AbbreviationCase{"TypeNameNeverCut", "halyard.x.ThisTypeNameIsLongerThanThirtyNineCharacters",
                         "h.x.ThisTypeNameIsLongerThanThirtyNineCharacters"}),
    [](const auto& info) { return info.param.caseName; });

}  // namespace halyard::logging
