#include "host/ProcessCommandRunner.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"
#include "support/TempDir.hpp"

namespace halyard::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Error messages join the arguments with spaces, so a command built here shows up in them as
// "/bin/sh -c " followed by the script text.
std::vector<std::string> sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

// Error has to be named by the caller because it can't be deduced from the action. An exception of
// another type passes through to the test framework and fails the test there.
template <typename Error>
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    // Reached when the action returned normally. The empty string returned next also fails the
    // caller's comparison.
    ADD_FAILURE() << "expected an error";
    return {};
}

// True once the process with this id no longer exists (killed and reaped).
bool gone(pid_t pid) {
    // Signal 0 delivers nothing and just checks that the process exists. A killed child that
    // nobody has waited for is a zombie and still exists, so ESRCH also proves that the runner
    // reaped it. errno is read after a failed call only, which the order of the && ensures.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// stol stops at the newline that echo adds, but throws when the file holds no number. Scripts
// therefore write their id before doing anything else.
pid_t readPid(const std::filesystem::path& file) {
    return static_cast<pid_t>(std::stol(testing::TempDir::read(file)));
}

// The name becomes the test's suffix, so it must be unique within the suite and made of characters
// allowed in a test name. The command is the full argument list, which lets a case do without the
// shell.
struct ExitCase {
    const char* name;
    std::vector<std::string> command;
    CommandResult expected;
};
// Found by googletest through argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessCommandRunnerExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessCommandRunnerExitTest, ReportsExitStatusAndBothStreams) {
    EXPECT_EQ(ProcessCommandRunner().run(GetParam().command), GetParam().expected);
}

// Death by a signal is reported as 128 plus its number: SIGTERM is 15 and gives 143, SIGKILL is 9
// and gives 137. Each invalid UTF-8 piece becomes one U+FFFD: \377, a \303 cut off by the end of
// output, and both bytes of \300\257. The expected literal is split before "b" because b is a hex
// digit and would be read as part of the \xBD escape. In the argument case the first "sh" is $0,
// so "$@" starts at "a b", and the empty last argument prints as [].
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessCommandRunnerExitTest,
    ::testing::Values(ExitCase{"SilentExit3", sh("exit 3"), {3, "", ""}},
                      ExitCase{"StreamsApart",
                               sh("printf 'to out'; printf 'to err' >&2; printf ' more'"),
                               {0, "to out more", "to err"}},
                      ExitCase{"NothingTrimmed", sh("printf '  a\\n\\n'; printf '\\n' >&2"), {0, "  a\n\n", "\n"}},
                      ExitCase{"SigtermIs143", sh("printf x; kill -TERM $$"), {143, "x", ""}},
                      ExitCase{"SigkillIs137", sh("kill -KILL $$"), {137, "", ""}},
                      ExitCase{"InvalidUtf8Replaced",
                               sh("printf 'a\\377b\\303'; printf '\\300\\257' >&2"),
                               {0,
                                "a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD",
                                "\xEF\xBF\xBD\xEF\xBF\xBD"}},
                      ExitCase{"ArgumentsPassedUnchanged",
                               {"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "\"q\" 'r'", "$HOME", "*", ""},
                               {0, "[a b][\"q\" 'r'][$HOME][*][]", ""}},
                      ExitCase{"BareNameFoundOnPath", {"printf", "%s", "found"}, {0, "found", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes are far above what a pipe holds, so the child blocks in its writes unless the runner
// keeps reading. The closing 1000 bytes return to standard error after standard output was filled,
// so neither stream may be given up early.
TEST(ProcessCommandRunnerTest, MegabytesOnBothStreamsComeBackWhole) {
    // Standard error is filled first: a runner that read standard output to its end before
    // touching standard error would deadlock here.
    const auto result = ProcessCommandRunner().run(
        sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2500000 /dev/zero | tr '\\0' o; "
           "head -c 1000 /dev/zero | tr '\\0' E >&2"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText, std::string(2'500'000, 'o'));
    EXPECT_EQ(result.stderrText, std::string(3'000'000, 'e') + std::string(1000, 'E'));
}

// A reader takes standard output while the child writes it: what it takes is not kept, what it
// leaves is the result's text, and the bound still counts every byte read.
TEST(ProcessCommandRunnerTest, AReaderTakesStandardOutputAsItArrives) {
    std::string taken;
    std::size_t largestUnread = 0;
    std::size_t calls = 0;
    // Takes everything up to the last line break it has been given.
    const CommandRunner::OutputReader reader = [&](std::string_view unread) {
        ++calls;
        largestUnread = std::max(largestUnread, unread.size());
        const auto lastBreak = unread.rfind('\n');
        const std::size_t count = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
        taken.append(unread.substr(0, count));
        return count;
    };
    const auto result = ProcessCommandRunner().run(
        sh("i=0; while [ $i -lt 40 ]; do head -c 199999 /dev/zero | tr '\\0' o; echo; i=$((i+1)); done; "
           "printf tail; echo message >&2; exit 3"),
        reader);
    EXPECT_EQ(result.exitCode, 3);
    std::string line = std::string(199'999, 'o') + "\n";
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        expected += line;
    }
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(result.stdoutText, "tail");
    EXPECT_EQ(result.stderrText, "message\n");
    EXPECT_GT(calls, 1u);
    // The buffer holds about one read, not the whole 8 MB.
    EXPECT_LT(largestUnread, std::size_t{3} << 20);

    const auto takeAll = [](std::string_view unread) { return unread.size(); };
    EXPECT_EQ(messageOf<common::IllegalStateError>(
                  [&] { ProcessCommandRunner(std::chrono::seconds(10), 100'000).run(sh("exec yes"), takeAll); }),
              "Command output exceeded 100000 bytes on standard output: /bin/sh -c exec yes");
    // A reader that takes nothing leaves the whole output, as without one.
    EXPECT_EQ(
        ProcessCommandRunner().run(sh("printf 'a\\nb'"), [](std::string_view) { return std::size_t{0}; }).stdoutText,
        "a\nb");
}

TEST(ProcessCommandRunnerTest, OutputBeyondTheBoundFailsTheCallAndKillsTheChild) {
    EXPECT_EQ(ProcessCommandRunner::kDefaultMaxOutputBytes, 192u * 1024 * 1024);
    EXPECT_EQ(ProcessCommandRunner::kMaxErrorOutputBytes, 64u * 1024 * 1024);
    testing::TempDir dir;
    const auto pidFile = dir / "pid";
    // Output up to the bound comes back whole; the child then writes on for ever.
    ProcessCommandRunner bounded(std::chrono::seconds(10), 100'000);
    // Exactly 100000 bytes equal the bound and still succeed, so the failure starts with the byte
    // after it.
    EXPECT_EQ(bounded.run(sh("head -c 100000 /dev/zero | tr '\\0' o")).stdoutText, std::string(100'000, 'o'));
    for (const auto* stream : {"output", "error"}) {
        SCOPED_TRACE(stream);
        const std::string redirect = std::string(stream) == "error" ? " >&2" : "";
        // exec replaces the shell by yes under the same process id, so the id in the file belongs
        // to the process that writes without end.
        const auto script = "echo $$ > " + pidFile.string() + "; exec yes" + redirect;
        const auto begin = steady_clock::now();
        EXPECT_EQ(messageOf<common::IllegalStateError>(
                      [&] { ProcessCommandRunner(std::chrono::seconds(10), 100'000).run(sh(script)); }),
                  "Command output exceeded 100000 bytes on standard " + std::string(stream) + ": /bin/sh -c " + script);
        // Far below the 10 second time-out, which shows that the size bound ended the call.
        EXPECT_LT(steady_clock::now() - begin, milliseconds(2000));
        EXPECT_TRUE(gone(readPid(pidFile)));
    }
}

TEST(ProcessCommandRunnerTest, RejectsBadCommandsBeforeStartingAnything) {
    testing::TempDir dir;
    const auto marker = dir / "started";
    ProcessCommandRunner runner;
    EXPECT_EQ(messageOf<common::InvalidArgumentError>([&] { runner.run({}); }), "command must not be empty");
    // The explicit length 2 keeps the null character in the string. Handed on as a C string, the
    // script would end at the null and become a plain touch of the marker, which the last check
    // would notice.
    EXPECT_EQ(messageOf<common::IoError>([&] { runner.run(sh("touch " + marker.string() + std::string("\0x", 2))); }),
              "invalid null character in command");
    EXPECT_EQ(messageOf<common::IoError>([&] {
                  runner.run({"halyard-no-such-program", "a"});
              }),
              "Cannot run program \"halyard-no-such-program\": error=2, No such file or directory");
    // Mode 0644 has no execute bit for anyone, so starting it fails with EACCES, number 13. Had it
    // been run, it would have created the marker.
    const auto notExecutable = dir.write("tool", "#!/bin/sh\ntouch " + marker.string() + "\n", 0644);
    EXPECT_EQ(messageOf<common::IoError>([&] { runner.run({notExecutable.string()}); }),
              "Cannot run program \"" + notExecutable.string() + "\": error=13, Permission denied");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessCommandRunnerTest, TimeOutKillsTheChildWithTheCommandInTheMessage) {
    EXPECT_EQ(ProcessCommandRunner().timeoutSeconds(), 10);
    testing::TempDir dir;
    const auto pidFile = dir / "pid";
    // The id is stored before exec turns the shell into sleep, so it stays valid for the check.
    // The partial output does not appear in the expected error message.
    const auto command = sh("echo $$ > " + pidFile.string() + "; printf partial; exec sleep 30");
    const auto begin = steady_clock::now();
    EXPECT_EQ(
        messageOf<common::IllegalStateError>([&] { ProcessCommandRunner(std::chrono::seconds(1)).run(command); }),
        "Command timed out after 1s: /bin/sh -c echo $$ > " + pidFile.string() + "; printf partial; exec sleep 30");
    const auto elapsed = steady_clock::now() - begin;
    // The lower limit shows that the child got its full second, the upper one that killing and
    // reaping it added little.
    EXPECT_GE(elapsed, milliseconds(1000));
    EXPECT_LT(elapsed, milliseconds(1800));
    EXPECT_TRUE(gone(readPid(pidFile)));
}

// The background sleep inherits the write ends of both output pipes, so no end of file arrives for
// 30 seconds although the shell itself exits at once. The runner must return what it has read by
// then.
TEST(ProcessCommandRunnerTest, DescendantHoldingThePipesDoesNotStallTheCall) {
    const auto begin = steady_clock::now();
    const auto result = ProcessCommandRunner().run(sh("printf 'before '; sleep 30 & echo $!; printf err >&2"));
    const auto elapsed = steady_clock::now() - begin;
    // "before " is 7 characters long, so the number printed by echo $! starts at index 7. The
    // sleeper is killed here so that it doesn't outlive the test.
    const auto descendant = static_cast<pid_t>(std::stol(result.stdoutText.substr(7)));
    ::kill(descendant, SIGKILL);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.stdoutText, StartsWith("before "));
    EXPECT_EQ(result.stderrText, "err");
    EXPECT_LT(elapsed, ProcessCommandRunner::kPipeDrainBound + milliseconds(700));
}

TEST(ProcessCommandRunnerTest, StandardInputIsAnOpenPipeThatNeverDeliversData) {
    // `timeout` ends the read with 124 when no end of file arrives.
    const auto result = ProcessCommandRunner().run(sh("readlink /proc/self/fd/0; timeout 0.2 cat; echo rc=$?"));
    EXPECT_THAT(result.stdoutText, StartsWith("pipe:["));
    EXPECT_THAT(result.stdoutText, HasSubstr("rc=124"));
}

TEST(ProcessCommandRunnerTest, ChildGetsOnlyItsThreePipes) {
    // A descriptor without close-on-exec survives exec, so it would be listed as an extra number
    // unless the runner keeps it from the child.
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    const auto result = ProcessCommandRunner().run(sh("ls /proc/$$/fd"));
    ::close(leaked);
    EXPECT_EQ(result.stdoutText, "0\n1\n2\n");
}

// A blocked-signal mask is inherited across fork and exec. If the runner left it as it is, SIGTERM
// would stay pending and the script would go on to print "survived".
TEST(ProcessCommandRunnerTest, ChildStartsWithNoSignalBlocked) {
    // The stop signals are blocked in Halyard's threads; the child must still die of SIGTERM.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const auto result = ProcessCommandRunner().run(sh("kill -TERM $$; echo survived"));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(result, (CommandResult{143, "", ""}));
}

class ProcessCommandRunnerStopTest : public ::testing::Test {
protected:
    // The token is shared by the whole process, so a stop left set would make later runs in the
    // same test program throw InterruptedError.
    void TearDown() override { common::StopToken::process().reset(); }
    testing::TempDir dir_;
};

TEST_F(ProcessCommandRunnerStopTest, StopCutsTheWaitShortAndKillsTheChild) {
    const auto pidFile = dir_ / "pid";
    // Asks for the stop while the main thread is waiting inside run. The 1500 ms limit below lies
    // well under both the 30 second sleep and the default 10 second time-out, so only the stop can
    // explain an early return.
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(200));
        common::StopToken::process().requestStop();
    });
    const auto begin = steady_clock::now();
    const auto message = messageOf<common::InterruptedError>(
        [&] { ProcessCommandRunner().run(sh("echo $$ > " + pidFile.string() + "; exec sleep 30")); });
    const auto elapsed = steady_clock::now() - begin;
    stopper.join();
    EXPECT_THAT(message, HasSubstr("exec sleep 30"));
    EXPECT_LT(elapsed, milliseconds(1500));
    EXPECT_TRUE(gone(readPid(pidFile)));
}

// The stop is requested before run is called, so the runner has to look at the token before it
// starts a child, not just while waiting for one.
TEST_F(ProcessCommandRunnerStopTest, NothingStartsOnceStopped) {
    const auto marker = dir_ / "started";
    common::StopToken::process().requestStop();
    EXPECT_THROW(ProcessCommandRunner().run(sh("touch " + marker.string())), common::InterruptedError);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace halyard::host
