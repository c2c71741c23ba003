#include "logging/LoggerNameAbbreviator.hpp"

#include <gtest/gtest.h>

namespace halyard::logging {

struct AbbreviationCase {
    std::string name;
    std::string expected;
    friend void PrintTo(const AbbreviationCase& c, std::ostream* out) { *out << c.name; }
};

class LoggerNameAbbreviatorTest : public ::testing::TestWithParam<AbbreviationCase> {};

TEST_P(LoggerNameAbbreviatorTest, ShortensLeadingSegmentsOnly) {
    EXPECT_EQ(abbreviateLoggerName(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LoggerNameAbbreviatorTest,
    ::testing::Values(
        // Short names and names without a dot stay whole.
        AbbreviationCase{"main", "main"}, AbbreviationCase{"a.b.C", "a.b.C"},
        AbbreviationCase{"ThisLoggerNameIsLongButHasNoDotAnywhereInIt", "ThisLoggerNameIsLongButHasNoDotAnywhereInIt"},
        // 38 characters: below the target, whole.
        AbbreviationCase{"halyard.bird.BirdProtocolSessionParser", "halyard.bird.BirdProtocolSessionParser"},
        // Exactly 39 characters: the first segment is still cut.
        AbbreviationCase{"halyard.state.RuntimeConfigAppliedState", "h.state.RuntimeConfigAppliedState"},
        // Shortening stops once enough is removed; later segments stay whole.
        AbbreviationCase{"halyard.controller.http.CheckInApiServiceClient", "h.c.http.CheckInApiServiceClient"},
        AbbreviationCase{"halyard.reconcile.CollectorConfigurationOrchestrator",
                         "h.r.CollectorConfigurationOrchestrator"},
        AbbreviationCase{"org.example.collector.service.CollectorConfigurationOrchestrator",
                         "o.e.c.s.CollectorConfigurationOrchestrator"},
        // The type's own name is never cut, even when it alone passes the target.
        AbbreviationCase{"halyard.x.ThisTypeNameIsLongerThanThirtyNineCharacters",
                         "h.x.ThisTypeNameIsLongerThanThirtyNineCharacters"}));

}  // namespace halyard::logging
