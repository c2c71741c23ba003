// The built binary as operators run it: exit statuses of start-up and stop, where the log goes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include <date/date.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/ChildProcess.hpp"
#include "support/HalyardSandbox.hpp"
#include "support/RawSocketServer.hpp"
#include "support/TempDir.hpp"

namespace halyard::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Each test has a directory of its own for the settings, files and output of the processes it
// starts. Tests build their arguments with sandboxed() or withLogFiles() and hand them to start().
class HalyardProcessTest : public ::testing::Test {
protected:
    // The program path goes in front as argv[0], so callers pass options only. The listed
    // variables are removed because a value from the shell that runs the tests could otherwise
    // change profile, log path or schedule.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), HALYARD_BINARY);
        ChildProcess::Options options;
        options.argv = std::move(args);
        options.setEnv = std::move(env);
        options.workingDirectory = dir_.path();
        options.outputDirectory = dir_ / "out";
        options.unsetEnv = {"PROFILES_ACTIVE", "LOG_PATH", "HALYARD_ENABLED", "HALYARD_SCHEDULERCRON"};
        return std::make_unique<ChildProcess>(options);
    }
    // A sandbox that keeps every path of a cycle out of the real system.
    std::vector<std::string> sandboxed(std::vector<std::string> extra) {
        // The profile must stay the first element: withLogFiles() and the test of the two log
        // files remove it with erase(begin()).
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
        // Extra options come after the defaults, so a test can repeat an option with its own
        // value, as the clock test does with the base URL.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Without the profile "local": the log goes to the two files in `logDir`.
    std::vector<std::string> withLogFiles(const std::filesystem::path& logDir) {
        // The schedule is off, so a start-up that succeeds ends by itself and its files can be
        // examined afterwards.
        auto args = sandboxed({"--halyard.enabled=false", "--log-path=" + logDir.string()});
        args.erase(args.begin());
        return args;
    }
    TempDir dir_;
};

// Either setting leaves nothing to schedule, so the process has to end without a signal.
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
        // The text that standard error must contain: the property name, or for the schedule the
        // refused expression itself.
        std::string named;
    };
    // The cron expression has five fields, whereas the accepted ones in these tests have six,
    // beginning with the seconds.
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
    // The duration messages are cut before their closing parenthesis, since the text goes on
    // there. The last three cases repeat the same settings with nothing after the equals sign.
    const Case cases[] = {
        {"--halyard.syslog.port= ",
         "Failed to bind property 'halyard.syslog.port': invalid value ' ' (expected a 32-bit integer)"},
        {"--halyard.bird.lg-enabled=  ",
         "Failed to bind property 'halyard.bird.lg-enabled': invalid value '  ' (expected a boolean)"},
        {"--halyard.supervisor.restart-grace-period= ",
         "Failed to bind property 'halyard.supervisor.restart-grace-period': invalid value ' ' (expected a "
         "duration"},
        // Neither duration form has a blank around it.
        {"--halyard.supervisor.restart-grace-period= 5s ",
         "Failed to bind property 'halyard.supervisor.restart-grace-period': invalid value ' 5s ' (expected a "
         "duration"},
        {"--halyard.monitor-reset.restart-observation-timeout= PT5M",
         "Failed to bind property 'halyard.monitor-reset.restart-observation-timeout': invalid value ' PT5M' "
         "(expected a duration"},
        {"--halyard.syslog.port=", ""},
        {"--halyard.bird.lg-enabled=", ""},
        {"--halyard.supervisor.restart-grace-period=", ""},
    };
    for (const auto& c : cases) {
        // With the schedule off, an accepted value leads to exit status 0 without a signal, so
        // both outcomes are read from the status.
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

// The status is 128 plus the signal number: SIGTERM 15 gives 143, SIGINT 2 gives 130 and SIGHUP 1
// gives 129.
TEST_F(HalyardProcessTest, EachStopSignalEndsTheProcessWithItsStatus) {
    for (auto [signal, status] : {std::pair{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}}) {
        // The schedule fires once a year, at midnight on 1 January, so the process stays alive but
        // idle while the signal arrives.
        auto process = start(sandboxed({"--halyard.scheduler-cron=0 0 0 1 1 *"}));
        // The signal is sent only after this line appeared, so it meets a process that has
        // finished starting and not one that is still reading its settings.
        ASSERT_TRUE(process->waitForOutput("Halyard started with version", 10s)) << process->stderrText();
        process->signal(signal);
        EXPECT_EQ(process->waitFor(5s), status);
    }
}

TEST_F(HalyardProcessTest, WithoutProfileLocalTheLogGoesToTheTwoFiles) {
    auto logDir = dir_ / "logs";
    // The application name becomes the base name of both files. Without it they are called
    // vn-bgp-halyard, as the tests below expect.
    auto args =
        sandboxed({"--halyard.enabled=false", "--log-path=" + logDir.string(), "--halyard.syslog.app-name=collector"});
    args.erase(args.begin());  // no profile "local"
    auto process = start(args);
    ASSERT_EQ(process->waitFor(10s), 0) << process->stderrText();
    // Nothing may go to standard output here, so the start line has moved to the file and is not
    // merely copied there.
    EXPECT_EQ(process->stdoutText(), "");
    EXPECT_NE(TempDir::read(logDir / "collector.log").find("Halyard started with version"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(logDir / "collector.warn"));
}

// The log directory may be one that every local user can write to, like the default "/tmp".
TEST_F(HalyardProcessTest, ALinkFifoOrOtherUsersFileInPlaceOfALogFileStopsTheStartUpWithStatusOne) {
    struct Case {
        const char* name;
        const char* file;
        // Puts the obstacle at `path`, the place of the log file. `target` is a file outside the
        // log directory that must keep its content.
        std::function<void(const std::filesystem::path& path, const std::filesystem::path& target)> plant;
        const char* reason;
    };
    // The main file and the warning file are opened separately, so the link and the foreign owner
    // are tried on both. The lambdas return nothing because ASSERT_EQ needs a void function, and
    // its failure leaves only the lambda.
    const Case cases[] = {
        {"LinkAsMainFile", "vn-bgp-halyard.log",
         [](const auto& path, const auto& target) { std::filesystem::create_symlink(target, path); },
         "is a symbolic link"},
        {"LinkAsWarningFile", "vn-bgp-halyard.warn",
         [](const auto& path, const auto& target) { std::filesystem::create_symlink(target, path); },
         "is a symbolic link"},
        {"FifoAsMainFile", "vn-bgp-halyard.log",
         [](const auto& path, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, "is not a regular file"},
        // Planted by "nobody" with the target's content, so the checks of the target hold for it too.
        {"FileOfAnotherUserAsMainFile", "vn-bgp-halyard.log",
         [](const auto& path, const auto& target) {
             std::filesystem::copy_file(target, path);
             // Giving a file to another user needs root, so these two cases fail when the tests
             // run as an ordinary user.
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         "is owned by another user"},
        {"FileOfAnotherUserAsWarningFile", "vn-bgp-halyard.warn",
         [](const auto& path, const auto& target) {
             std::filesystem::copy_file(target, path);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         "is owned by another user"},
    };
    for (const auto& c : cases) {
        // One directory per case, so an obstacle planted earlier cannot stop a later start-up in
        // its place.
        const auto logDir = dir_ / c.name;
        std::filesystem::create_directories(logDir);
        const auto target = dir_ / (std::string(c.name) + ".target");
        dir_.write(target.filename().string(), "root's own file\n");
        c.plant(logDir / c.file, target);

        auto process = start(withLogFiles(logDir));
        // Bounded: a FIFO without a reader once held the start-up in open() for good.
        EXPECT_EQ(process->waitFor(10s), 1) << c.name;
        // The message must name the path in the log directory, not the target of a link, so that
        // an operator finds the obstacle.
        EXPECT_NE(process->stderrText().find("Cannot open log file " + (logDir / c.file).string() + ": " + c.reason),
                  std::string::npos)
            << c.name << ": " << process->stderrText();
        // A log opened through the link would have added its lines here.
        EXPECT_EQ(TempDir::read(target), "root's own file\n") << c.name;
        // symlink_status does not follow links, so only the files of another user pass this
        // condition. Links are covered by the target's check, and reading the FIFO would block
        // because it has no writer.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(logDir / c.file))) {
            EXPECT_EQ(TempDir::read(logDir / c.file), "root's own file\n") << c.name;
        }
        EXPECT_EQ(process->stdoutText().find("Halyard started with version"), std::string::npos) << c.name;
    }
}

TEST_F(HalyardProcessTest, LogFilesAndDirectoriesAreWritableByHalyardAloneEvenUnderAnOpenUmask) {
    const auto logDir = dir_ / "logs" / "halyard";
    // The child inherits the mask. With 0 nothing is taken away from the modes that the program
    // asks for, so a mode such as 0666 would show. The mask belongs to the whole test process and
    // is therefore put back right after the start.
    const mode_t previous = ::umask(0);
    auto process = start(withLogFiles(logDir));
    ::umask(previous);
    ASSERT_EQ(process->waitFor(10s), 0) << process->stderrText();
    // Neither directory exists before the start, so the parent is checked as well: it is created
    // on the way and could be left open to everyone.
    const std::pair<std::filesystem::path, mode_t> expected[] = {{logDir / "vn-bgp-halyard.log", 0640},
                                                                 {logDir / "vn-bgp-halyard.warn", 0640},
                                                                 {logDir, 0755},
                                                                 {logDir.parent_path(), 0755}};
    for (const auto& [path, mode] : expected) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        // 07777 keeps the set-user, set-group and sticky bits in the comparison and drops the file
        // type.
        EXPECT_EQ(status.st_mode & 07777, mode) << path;
    }
}

TEST_F(HalyardProcessTest, LogStampsCarryTheOffsetOfTheZoneThatTzGives) {
    // The copy has a name that is not in the zone database, so the offset can only come from
    // reading the file that TZ points to.
    std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Kolkata", dir_ / "zone-copy");
    // POSIX counts hours west of UTC as positive, so "JST-9" lies nine hours east. The form with a
    // colon and a path names a zone file. Each offset ends with a blank, so a longer offset would
    // not match.
    const std::pair<std::string, std::string> cases[] = {{"JST-9", "+09:00 "},
                                                         {":" + (dir_ / "zone-copy").string(), "+05:30 "}};
    for (const auto& [tz, offset] : cases) {
        auto process = start(sandboxed({"--halyard.enabled=false"}), {{"TZ", tz}});
        ASSERT_EQ(process->waitFor(10s), 0) << process->stderrText();
        const auto lines = testing::linesContaining(process->stdoutText(), "Halyard started with version");
        ASSERT_EQ(lines.size(), 1u) << process->stdoutText();
        // The offset begins after "yyyy-MM-ddTHH:mm:ss.SSS", which is 10 + 1 + 12 = 23 characters
        // long.
        EXPECT_EQ(lines[0].substr(23, offset.size()), offset) << "TZ=" << tz << ": " << lines[0];
    }
}

// libfaketime moves the clock of the process by the offset in a file, read again at every
// reading of the clock, so the test can set the clock back under the running binary.
TEST_F(HalyardProcessTest, CyclesGoOnWhenTheClockIsSetBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "libfaketime cannot be preloaded ahead of the AddressSanitizer runtime";
#endif
    const std::filesystem::path library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!std::filesystem::exists(library)) {
        GTEST_SKIP() << "faketime is not installed";
    }
    // Hourly, with the clock two seconds before the top of an hour.
    const auto realNow = std::chrono::system_clock::now();
    // The added 3 seconds keep the offset positive. At 10:20:00 the top is 11:00:00 and the offset
    // 2398. At 10:59:58 the sum is already past 11:00, so the top becomes 12:00:00 and the offset
    // 3600.
    const auto top = std::chrono::ceil<std::chrono::hours>(realNow + 3s);
    const auto offset = std::chrono::duration_cast<std::chrono::seconds>(top - 2s - realNow).count();
    const auto offsetFile = dir_ / "faketime.rc";
    auto setOffset = [&](long long seconds) {
        // The sign marks the value as relative to the real clock, and a negative number brings its
        // own. The temporary stream is closed at the end of the statement, so the file is complete
        // when the call returns.
        std::ofstream(offsetFile) << (seconds < 0 ? "" : "+") << seconds << "\n";
    };
    setOffset(offset);
    // libfaketime moves the clock that the process reads, not the kernel's: a wait for the
    // next firing sees no setting of the clock. So the clock is set back during a cycle, which
    // holds its check-in on this controller until the test lets it go; the scheduler finds
    // the step when the cycle ends.
    std::ofstream(dir_ / "identity.json") << R"({"agent_id":"7","agent_token":"t0ken"})";
    // Set by the test while the handler polls it, hence atomic. It stays true, so the check-in of
    // the second cycle is not held.
    std::atomic<bool> released{false};
    testing::RawSocketServer controller([&](testing::RawSocketServer::Connection& connection) {
        connection.readRequest();
        // The loop also ends when pause() returns false, so the handler does not depend on the
        // test reaching the release.
        while (!released.load() && connection.pause(20)) {
        }
        connection.reset();
    });
    // The second base URL is the one meant to count. The monotonic clock stays real, so only the
    // calendar time jumps, and UTC lets the stamps be compared with the text that date::format
    // makes from a system_clock time.
    auto process =
        start(sandboxed({"--halyard.scheduler-cron=0 0 * * * *", "--halyard.proxy.base-url=" + controller.baseUrl()}),
              {{"LD_PRELOAD", library.string()},
               {"FAKETIME_TIMESTAMP_FILE", offsetFile.string()},
               {"FAKETIME_NO_CACHE", "1"},
               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
               {"TZ", "UTC"}});
    // Logged once per cycle and before the check-in is answered: the first wait below must succeed
    // while the controller still holds the connection.
    const std::string cycleLine = "reporting empty BGP sessions";
    auto waitForCycles = [&](std::size_t count) {
        // The limit runs on the steady clock, so a change of the calendar time cannot shorten or
        // stretch it.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (testing::occurrences(process->stdoutText(), cycleLine) < count) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    ASSERT_TRUE(waitForCycles(1)) << process->stdoutText() << process->stderrText();

    // An hour and five seconds back: the top of the hour before comes again about five
    // seconds later.
    setOffset(offset - 3605);
    released = true;
    ASSERT_TRUE(waitForCycles(2)) << "no cycle after the clock was set back\n" << process->stdoutText();
    process->signal(SIGTERM);
    EXPECT_EQ(process->waitFor(10s), 143);

    const auto cycles = testing::linesContaining(process->stdoutText(), cycleLine);
    // Exactly two: the step back must neither drop the next firing nor set off extra ones.
    ASSERT_EQ(cycles.size(), 2u);
    const auto hourOf = [](const std::string& line) { return line.substr(0, 13); };  // yyyy-MM-ddTHH
    // With the top at 11:00:00, the first cycle carries hour 11 and the second hour 10, so the
    // hours run backwards as the clock did.
    EXPECT_EQ(hourOf(cycles[0]), date::format("%FT%H", date::floor<std::chrono::seconds>(top)));
    EXPECT_EQ(hourOf(cycles[1]), date::format("%FT%H", date::floor<std::chrono::seconds>(top - 1h)));
    // Characters 14 to 18 are minutes and seconds, so the second cycle fired in the first second
    // of the hour and not at once when the step was noticed.
    EXPECT_EQ(cycles[1].substr(14, 5), "00:00") << cycles[1];
}

}  // namespace
}  // namespace halyard::app
