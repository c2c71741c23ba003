/*
 * Checks what the start-up logger writes: a single info record under its own logger name, carrying
 * the version from the build information it was given, or the word unknown when that information
 * has no version or is absent. A capturing sink takes the record. A second test looks up the keys
 * of the build information embedded in the program.
 */
#include "app/ApplicationStartupLogger.hpp"

#include <gtest/gtest.h>

#include "support/CapturingLogSink.hpp"

namespace halyard::app {

TEST(ApplicationStartupLoggerTest, LogsTheEmbeddedVersionOrUnknown) {
    struct Case {
        std::optional<BuildInfo> info;
        std::string line;
    };
    const Case cases[] = {
        {BuildInfo::embedded(), "Halyard started with version 0.1.4~347"},
        {BuildInfo::parse("build.name=vn-bgp-halyard\n"), "Halyard started with version unknown"},
        {std::nullopt, "Halyard started with version unknown"},
    };
    for (const auto& c : cases) {
        // The sink is made anew for each case and before the logger runs, so the count of one
        // covers this case alone.
        testing::CapturingLogSink sink;
        ApplicationStartupLogger(c.info).logStartupVersion();
        ASSERT_EQ(sink.records().size(), 1u);
        EXPECT_EQ(sink.records()[0].message, c.line);
        EXPECT_EQ(sink.records()[0].logger, "halyard.app.ApplicationStartupLogger");
        EXPECT_EQ(sink.records()[0].level, spdlog::level::info);
    }
}

TEST(ApplicationStartupLoggerTest, EmbeddedBuildInfoCarriesEveryKey) {
    auto info = BuildInfo::embedded();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get("build.artifact"), "halyard");
    EXPECT_EQ(info->get("build.name"), "vn-bgp-halyard");
    EXPECT_TRUE(info->get("build.group"));
    EXPECT_TRUE(info->get("build.time"));
}

}  // namespace halyard::app
