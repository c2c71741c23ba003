/*
 * Sends records through the configured log output and reads back what arrives in files, on the
 * standard streams or in a capturing sink. A test typically builds options for a temporary
 * directory, calls `configureLogOutput()`, logs through a Logger and compares the messages.
 * Destinations and level thresholds belong to the process, not to a test, so the fixture resets
 * them after each one. Files are read right after logging, without closing the output first, so a
 * record has to be in its file when the log call returns.
 */
#include "logging/LogOutput.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/Errors.hpp"
#include "logging/Logger.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/TempDir.hpp"

namespace halyard::logging {

namespace {

using testing::TempDir;

// Built during static initialisation; if the zone could not be found, the exception would end the
// program before any test ran.
const LogLineFormatter kPlain(date::locate_zone("UTC"), false);

// Returns the text after the first " : " of each line and skips lines without one. Error headings
// such as "IoError: disk full" are skipped too, as they have no blank before the colon.
std::vector<std::string> messages(const std::filesystem::path& file) {
    std::istringstream in(TempDir::read(file));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (auto at = line.find(" : "); at != std::string::npos)
            out.push_back(line.substr(at + 3));
    }
    return out;
}

// The default output colours its lines when the tests run in a terminal.
std::string withoutColours(std::string text) {
    // Removes from each escape character up to the next "m", so "\x1b[31mERROR" loses five
    // characters. The search resumes at the same position because the rest has moved there. Each
    // escape must be a colour sequence that ends in "m".
    for (auto at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at)) {
        text.erase(at, text.find('m', at) + 1 - at);
    }
    return text;
}

class LogOutputTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the log files are closed while dir_ still exists.
    // Levels return to info, on which the tests that expect debug records to be dropped rely.
    void TearDown() override {
        closeLogOutput();
        setLevel("root", spdlog::level::info);
        setLevel(logger_.name(), spdlog::level::info);
    }

    // Leaves `local` at its default of false, so these options lead to files.
    LogOutputOptions optionsIn(const std::filesystem::path& path, std::string appName = "app") const {
        LogOutputOptions options;
        options.logPath = path.string();
        options.appName = std::move(appName);
        return options;
    }

    TempDir dir_;
    // The name's 26 characters fit the 40 wide column, so expected lines show it whole with 14
    // blanks of padding.
    Logger logger_{"halyard.test.LogOutputTest"};
};

}  // namespace

TEST_F(LogOutputTest, DefaultsNameTheFilesInTmp) {
    const LogOutputOptions defaults;
    EXPECT_EQ(defaults.logPath, "/tmp");
    EXPECT_EQ(defaults.appName, "vn-bgp-halyard");
    EXPECT_FALSE(defaults.local);
}

TEST_F(LogOutputTest, RoutesEveryRecordToTheMainFileAndWarningsAlsoToTheWarningFile) {
    // Neither var nor var/log is created here, so configuring has to make the whole path.
    configureLogOutput(optionsIn(dir_.path() / "var/log", "collector"), kPlain);
    logger_.error("an error");
    logger_.warn("a warning");
    logger_.info("an info");
    logger_.log(spdlog::level::debug, nullptr, "a debug");

    EXPECT_EQ(messages(dir_ / "var/log/collector.log"), (std::vector<std::string>{"an error", "a warning", "an info"}));
    // The .warn file takes warnings alone: the error, though more severe, is found only in the
    // .log file. The debug record is below the threshold and reaches neither.
    EXPECT_EQ(messages(dir_ / "var/log/collector.warn"), std::vector<std::string>{"a warning"});
}

TEST_F(LogOutputTest, RecordWithAnErrorCarriesItsTraceIntoTheFiles) {
    configureLogOutput(optionsIn(dir_.path()), kPlain);
    logger_.warn(std::make_exception_ptr(common::IoError("disk full")), "Could not store");
    const auto text = TempDir::read(dir_ / "app.warn");
    // The trace's first line, its frames ("    at " lines) under it, and the closing empty line.
    const auto trace = text.find(" : Could not store\n\nIoError: disk full\n    at ");
    EXPECT_NE(trace, std::string::npos) << text;
    ASSERT_TRUE(text.ends_with("\n\n")) << text;
    // Skips the two closing line breaks and searches back from the end of the last frame line,
    // which gives the line break just before that line.
    const auto lastLine = text.rfind('\n', text.size() - 3);
    EXPECT_EQ(text.compare(lastLine + 1, 7, "    at "), 0) << text;
    EXPECT_EQ(TempDir::read(dir_ / "app.log"), text);
}

TEST_F(LogOutputTest, AppendsToTheFilesOfAnEarlierRun) {
    // The earlier text has no " : ", so `messages()` passes over it and returns the new record
    // alone.
    dir_.write("app.log", "earlier line\n");
    configureLogOutput(optionsIn(dir_.path()), kPlain);
    logger_.info("later");
    const auto text = TempDir::read(dir_ / "app.log");
    EXPECT_TRUE(text.starts_with("earlier line\n")) << text;
    EXPECT_EQ(messages(dir_ / "app.log"), std::vector<std::string>{"later"});
}

TEST_F(LogOutputTest, LocalProfileWritesToStandardOutputAndTouchesNoFile) {
    auto options = optionsIn(dir_.path() / "logs");
    options.local = true;
    ::testing::internal::CaptureStdout();
    // Configured after the capture has begun, so the output is set up on the redirected stream.
    configureLogOutput(options, kPlain);
    setCurrentThreadName("main");
    logger_.warn("on the console");
    logger_.log(spdlog::level::debug, nullptr, "dropped");
    // Closing comes before the captured text is fetched, so whatever closing still writes is part
    // of it.
    closeLogOutput();
    const auto out = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(std::filesystem::exists(dir_ / "logs"));
    // Only the end of the line is compared, because the record carries the current time.
    EXPECT_TRUE(out.ends_with("  WARN " + std::to_string(::getpid()) +
                              " --- [           main] halyard.test.LogOutputTest               : on the console\n"))
        << out;
    EXPECT_EQ(out.find("dropped"), std::string::npos);
}

TEST_F(LogOutputTest, UnopenableFilesThrowAndKeepTheEarlierDestinations) {
    // A working destination is set up first, so that the end of the test can show it outlived both
    // failures.
    configureLogOutput(optionsIn(dir_.path() / "good"), kPlain);
    const auto blocker = dir_.write("file", "not a directory");
    // A directory occupies the name of the warning file while app.log is free, so the set-up fails
    // on one of its two files and not on the directory itself.
    std::filesystem::create_directories(dir_ / "taken/app.warn");
    struct Case {
        std::filesystem::path logPath;
        std::string message;
    };
    const std::vector<Case> cases = {
        {blocker / "logs", "Cannot create log directory " + (blocker / "logs").string() + ": Not a directory"},
        {dir_ / "taken", "Cannot open log file " + (dir_ / "taken/app.warn").string() + ": Is a directory"}};
    for (const auto& c : cases) {
        try {
            configureLogOutput(optionsIn(c.logPath), kPlain);
            ADD_FAILURE() << "no error for " << c.logPath;
        } catch (const common::IoError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    logger_.info("still here");
    EXPECT_EQ(messages(dir_ / "good/app.log"), std::vector<std::string>{"still here"});
    EXPECT_TRUE(messages(dir_ / "taken/app.log").empty());
}

TEST_F(LogOutputTest, ReplacesItsOwnDestinationsButKeepsSinksAddedByOthers) {
    // Added before either configuration, so it has to survive being set up and then being
    // replaced.
    testing::CapturingLogSink capture;
    configureLogOutput(optionsIn(dir_.path() / "first"), kPlain);
    configureLogOutput(optionsIn(dir_.path() / "second"), kPlain);
    logger_.info("after both");
    EXPECT_TRUE(messages(dir_ / "first/app.log").empty());
    EXPECT_EQ(messages(dir_ / "second/app.log"), std::vector<std::string>{"after both"});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"after both"});
}

TEST_F(LogOutputTest, DefaultOutputIsStandardErrorUntilConfigured) {
    ::testing::internal::CaptureStderr();
    // Needs an output that is not configured yet. When several tests share a process, that depends
    // on `closeLogOutput()` in the earlier `TearDown()`.
    installDefaultLogOutput();
    logger_.error("before set-up");
    configureLogOutput(optionsIn(dir_.path()), kPlain);
    installDefaultLogOutput();  // too late: changes nothing
    logger_.error("after set-up");
    const auto err = withoutColours(::testing::internal::GetCapturedStderr());

    EXPECT_NE(err.find("ERROR " + std::to_string(::getpid()) + " --- ["), std::string::npos) << err;
    EXPECT_NE(err.find("halyard.test.LogOutputTest               : before set-up\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("after set-up"), std::string::npos) << err;
    EXPECT_EQ(messages(dir_ / "app.log"), std::vector<std::string>{"after set-up"});
}

TEST_F(LogOutputTest, LevelSettingsChangeThresholds) {
    Logger other{"halyard.test.OtherComponent"};
    // The more specific key wins over root: logger_ gets debug while `other`, which has no entry,
    // follows root to warn. Keys without the "logging.level." prefix are ignored, and both loggers
    // existed before the call, so levels also reach existing loggers.
    applyLogLevels({{"logging.level.root", "warn"},
                    {"logging.level.halyard.test.LogOutputTest", "DEBUG"},
                    {"halyard.syslog.app-name", "ignored"}});
    EXPECT_TRUE(logger_.enabled(spdlog::level::debug));
    EXPECT_FALSE(logger_.enabled(spdlog::level::trace));
    EXPECT_FALSE(other.enabled(spdlog::level::info));
    EXPECT_TRUE(other.enabled(spdlog::level::warn));

    const std::vector<std::pair<std::string, spdlog::level::level_enum>> values = {
        {"TRACE", spdlog::level::trace}, {"Debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"WARN", spdlog::level::warn},   {"error", spdlog::level::err},   {"OFF", spdlog::level::off}};
    for (const auto& [value, level] : values) {
        applyLogLevels({{"logging.level.halyard.test.OtherComponent", value}});
        EXPECT_TRUE(other.enabled(level)) << value;
        // Checks the threshold from both sides: for WARN, warn is enabled and info, one lower, is
        // not. Trace is the lowest level, with nothing below it to check.
        if (level != spdlog::level::trace) {
            EXPECT_FALSE(other.enabled(static_cast<spdlog::level::level_enum>(level - 1))) << value;
        }
    }
    // The last value applied was OFF, which silences errors as well.
    EXPECT_FALSE(other.enabled(spdlog::level::err));
    // `TearDown()` resets root and logger_ but not this logger, so its level is put back here.
    setLevel("halyard.test.OtherComponent", spdlog::level::info);
}

TEST_F(LogOutputTest, BadLevelSettingThrowsNamingKeyAndValueAndChangesNothing) {
    // Covers an unknown name, an empty value, the long form WARNING, which is not accepted for
    // warn, and a key with no logger name after the prefix.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"logging.level.halyard.test.LogOutputTest", "VERBOSE"},
        {"logging.level.root", ""},
        {"logging.level.root", "WARNING"},
        {"logging.level.", "INFO"}};
    for (const auto& [key, value] : bad) {
        try {
            // A valid entry goes first, so the call must check all its settings before it applies
            // any of them.
            applyLogLevels({{"logging.level.root", "ERROR"}, {key, value}});
            ADD_FAILURE() << key << "=" << value;
        } catch (const common::InvalidArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find(key + "=" + value), std::string::npos) << e.what();
        }
        EXPECT_TRUE(logger_.enabled(spdlog::level::info));
    }
}

}  // namespace halyard::logging
