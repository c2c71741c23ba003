// The build information that the built binary carries, and the build step that writes it: the
// build instant in UTC with its fractional seconds, unless SOURCE_DATE_EPOCH fixes it.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Regex.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace halyard::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

const common::Regex kBuildTimeForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z)");

// The value of `key` in the key=value lines of `text` (the embedded resource, found in the
// binary's bytes, or the file that the build step writes).
std::string valueOf(const std::string& text, const std::string& key) {
    const auto start = text.find(key + "=");
    if (start == std::string::npos) {
        return "";
    }
    const auto valueStart = start + key.size() + 1;
    return text.substr(valueStart, text.find('\n', valueStart) - valueStart);
}

TEST(BuildInfoProcessTest, TheBinaryCarriesItsBuildInstantWithFractionalSeconds) {
    const auto binary = TempDir::read(HALYARD_BINARY);
    const auto buildTime = valueOf(binary, "build.time");
    EXPECT_TRUE(kBuildTimeForm.matchesWhole(buildTime)) << buildTime;
    EXPECT_EQ(valueOf(binary, "build.version"), "0.1.4~347");
}

class BuildInfoStepTest : public ::testing::Test {
protected:
    // The build.time lines that the build step writes in `count` fresh builds.
    std::vector<std::string> buildTimes(int count, std::map<std::string, std::string> env = {}) {
        std::string script = "include(" + std::string(HALYARD_SOURCE_DIR) + "/cmake/BuildInfo.cmake)\n";
        for (int i = 0; i < count; ++i) {
            script += "halyard_build_info(" + (dir_ / ("build-info-" + std::to_string(i))).string() + ")\n";
        }
        const auto scriptPath = dir_.write("build-info.cmake", script);
        ChildProcess::Options options;
        options.argv = {HALYARD_CMAKE_COMMAND, "-P", scriptPath.string()};
        if (env.count("SOURCE_DATE_EPOCH") == 0) {
            options.unsetEnv = {"SOURCE_DATE_EPOCH"};
        }
        options.setEnv = std::move(env);
        options.outputDirectory = dir_ / "out";
        ChildProcess cmake(options);
        EXPECT_EQ(cmake.waitFor(30s), 0) << cmake.stderrText();
        std::vector<std::string> times;
        for (int i = 0; i < count; ++i) {
            times.push_back(valueOf(TempDir::read(dir_ / ("build-info-" + std::to_string(i))), "build.time"));
        }
        return times;
    }
    TempDir dir_;
};

TEST_F(BuildInfoStepTest, TheBuildInstantHasTheClocksFractionOfASecond) {
    // The clock's microseconds: five builds that all fall on a whole millisecond would be
    // one chance in 10^15.
    const auto times = buildTimes(5);
    bool anyFraction = false;
    for (const auto& time : times) {
        EXPECT_TRUE(kBuildTimeForm.matchesWhole(time)) << time;
        anyFraction = anyFraction || time.find(".000") == std::string::npos;
    }
    EXPECT_TRUE(anyFraction) << ::testing::PrintToString(times);
}

TEST_F(BuildInfoStepTest, SourceDateEpochFixesTheBuildInstant) {
    const auto times = buildTimes(2, {{"SOURCE_DATE_EPOCH", "1700000000"}});
    EXPECT_THAT(times, ::testing::Each(std::string("2023-11-14T22:13:20.000000Z")));
}

}  // namespace
}  // namespace halyard::app
