// The built binary as operators run it: exit statuses of start-up and stop, where the log goes.
#include <signal.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace halyard::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

class HalyardProcessTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        args.insert(args.begin(), HALYARD_BINARY);
        ChildProcess::Options options;
        options.argv = std::move(args);
        options.workingDirectory = dir_.path();
        options.outputDirectory = dir_ / "out";
        options.unsetEnv = {"PROFILES_ACTIVE", "LOG_PATH", "HALYARD_ENABLED", "HALYARD_SCHEDULERCRON"};
        return std::make_unique<ChildProcess>(options);
    }
    // A sandbox that keeps every path of a cycle out of the real system.
    std::vector<std::string> sandboxed(std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "--profiles.active=local",
            "--halyard.files.state-dir=" + (dir_ / "state").string(),
            "--halyard.files.rib-in-path=" + (dir_ / "bird.conf").string(),
            "--halyard.files.loc-rib-path=" + (dir_ / "bird-lg.conf").string(),
            "--halyard.files.bmp-collector-path=" + (dir_ / "gobmp-collector").string(),
            "--halyard.identity.file=" + (dir_ / "identity.json").string(),
            "--halyard.proxy.base-url=http://127.0.0.1:9",
            "--halyard.bird.birdc-path=" + (dir_ / "no-birdc").string(),
            "--halyard.supervisor.type=runit",
        };
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    TempDir dir_;
};

TEST_F(HalyardProcessTest, StartUpWithoutScheduleLogsTheVersionAndExitsZero) {
    for (const auto& setting : {"--halyard.enabled=false", "--halyard.scheduler-cron=-"}) {
        auto process = start(sandboxed({setting}));
        EXPECT_EQ(process->waitFor(10s), 0) << setting << process->stderrText();
        EXPECT_NE(process->stdoutText().find("Halyard started with version 0.1.4~347"), std::string::npos)
            << process->stdoutText();
    }
}

TEST_F(HalyardProcessTest, BadSettingsStopTheStartUpWithStatusOne) {
    struct Case {
        std::string setting;
        std::string named;
    };
    const Case cases[] = {
        {"--halyard.syslog.port=abc", "halyard.syslog.port"},
        {"--halyard.supervisor.restart-grace-period=5 minutes", "halyard.supervisor.restart-grace-period"},
        {"--halyard.scheduler-cron=*/30 * * * *", "*/30 * * * *"},
    };
    for (const auto& c : cases) {
        auto process = start(sandboxed({c.setting}));
        EXPECT_EQ(process->waitFor(10s), 1) << c.setting;
        EXPECT_NE(process->stderrText().find(c.named), std::string::npos) << process->stderrText();
        EXPECT_EQ(process->stdoutText().find("Halyard started with version"), std::string::npos);
    }
}

// Only the empty text leaves a typed setting's default; white space is a value, and these
// types refuse it.
TEST_F(HalyardProcessTest, WhiteSpaceIsAValueForTypedSettingsAndOnlyTheEmptyTextKeepsTheDefault) {
    struct Case {
        std::string setting;
        std::string bindingError;  // empty: the start-up goes on
    };
    const Case cases[] = {
        {"--halyard.syslog.port= ",
         "Failed to bind property 'halyard.syslog.port': invalid value ' ' (expected a 32-bit integer)"},
        {"--halyard.bird.lg-enabled=  ",
         "Failed to bind property 'halyard.bird.lg-enabled': invalid value '  ' (expected a boolean)"},
        {"--halyard.supervisor.restart-grace-period= ",
         "Failed to bind property 'halyard.supervisor.restart-grace-period': invalid value ' ' (expected a "
         "duration"},
        {"--halyard.syslog.port=", ""},
        {"--halyard.bird.lg-enabled=", ""},
        {"--halyard.supervisor.restart-grace-period=", ""},
    };
    for (const auto& c : cases) {
        auto process = start(sandboxed({"--halyard.enabled=false", c.setting}));
        const auto status = process->waitFor(10s);
        if (c.bindingError.empty()) {
            EXPECT_EQ(status, 0) << c.setting << process->stderrText();
            EXPECT_NE(process->stdoutText().find("Halyard started with version"), std::string::npos) << c.setting;
        } else {
            EXPECT_EQ(status, 1) << c.setting;
            EXPECT_NE(process->stderrText().find(c.bindingError), std::string::npos) << c.setting << "\n"
                                                                                     << process->stderrText();
            EXPECT_EQ(process->stdoutText().find("Halyard started with version"), std::string::npos) << c.setting;
        }
    }
}

TEST_F(HalyardProcessTest, EachStopSignalEndsTheProcessWithItsStatus) {
    for (auto [signal, status] : {std::pair{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}}) {
        auto process = start(sandboxed({"--halyard.scheduler-cron=0 0 0 1 1 *"}));
        ASSERT_TRUE(process->waitForOutput("Halyard started with version", 10s)) << process->stderrText();
        process->signal(signal);
        EXPECT_EQ(process->waitFor(5s), status);
    }
}

TEST_F(HalyardProcessTest, WithoutProfileLocalTheLogGoesToTheTwoFiles) {
    auto logDir = dir_ / "logs";
    auto args =
        sandboxed({"--halyard.enabled=false", "--log-path=" + logDir.string(), "--halyard.syslog.app-name=collector"});
    args.erase(args.begin());  // no profile "local"
    auto process = start(args);
    ASSERT_EQ(process->waitFor(10s), 0) << process->stderrText();
    EXPECT_EQ(process->stdoutText(), "");
    EXPECT_NE(TempDir::read(logDir / "collector.log").find("Halyard started with version"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(logDir / "collector.warn"));
}

}  // namespace
}  // namespace halyard::app
