/*
 * Checks which init tool the supervisor runs for each operation, how it judges the outcome, and
 * how it picks a tool when none is configured. One half runs real shell scripts named after the
 * tools from a private PATH directory, and the scripts append their arguments to a calls file that
 * the tests read back. The other half uses a recording runner, so nothing is executed and the
 * first recorded command shows which tool was detected. PATH and the working directory belong to
 * the whole process, so scoped overrides change them and put them back. The supervisor gets a root
 * directory inside the temporary directory, which keeps the host's own /run out of the results.
 */
#include "host/HostServiceSupervisor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

#include "common/Errors.hpp"
#include "host/ProcessCommandRunner.hpp"
#include "support/ScriptedCommandRunner.hpp"
#include "support/TempDir.hpp"

namespace halyard::host {
namespace {

using config::InitSystemType;
using ::testing::ElementsAre;

enum class Op { IS_ACTIVE, START, STOP, RESTART };

// Lets the tables name an operation as data. The answer of isActive is dropped here, so this
// helper suits tests of the command that was run or of an error that was thrown, not of the
// verdict.
void apply(ServiceSupervisor& supervisor, Op op, const std::string& service) {
    switch (op) {
        case Op::IS_ACTIVE:
            supervisor.isActive(service);
            break;
        case Op::START:
            supervisor.start(service);
            break;
        case Op::STOP:
            supervisor.stop(service);
            break;
        case Op::RESTART:
            supervisor.restart(service);
            break;
    }
}

// Within single quotes the shell treats only the quote itself as special. Each one therefore
// closes the string, adds an escaped quote and opens the string again: a'b becomes 'a'\''b'.
std::string singleQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Sets PATH (or unsets it) for one test and puts the old value back afterwards.
class PathOverride {
public:
    explicit PathOverride(const std::optional<std::string>& value) {
        // The old value is copied before set() runs, because the pointer from getenv may no longer
        // hold it after setenv. When PATH was not set, saved_ stays empty and the destructor
        // unsets it again.
        if (const char* old = std::getenv("PATH")) {
            saved_ = old;
        }
        set(value);
    }
    ~PathOverride() { set(saved_); }
    // An empty optional removes the variable, which is a different case from setting it to an
    // empty string.
    static void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("PATH", value->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> saved_;
};

// Relative PATH entries are resolved against the process's working directory, so a test that uses
// them moves there and returns when the scope ends, also after a failed assertion.
class WorkingDirectoryOverride {
public:
    explicit WorkingDirectoryOverride(const std::filesystem::path& directory)
        : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~WorkingDirectoryOverride() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// Stand-in init tools in a private PATH directory, run for real by the process command runner;
// each records its argument vector ("tool|arg|arg|") in a shared calls file.
class HostServiceSupervisorTest : public ::testing::Test {
protected:
    // PATH holds nothing but bin(), so an init tool installed on the host cannot be picked up by
    // accident. Tests change the type after the supervisor has been built, and they rely on it
    // reading the properties at each call.
    HostServiceSupervisorTest() : path_(bin().string()) {
        std::filesystem::create_directories(root_);
        properties_.supervisor.type = InitSystemType::RUNIT;
    }

    std::filesystem::path bin() const { return dir_ / "bin"; }

    void standIn(const std::string& tool, int exitCode = 0, const std::string& out = "", const std::string& err = "") {
        dir_.write("bin/" + tool,
                   "#!/bin/sh\nprintf '%s|' \"$(/usr/bin/basename \"$0\")\" \"$@\" >> " + (dir_ / "calls").string() +
                       "\necho >> " + (dir_ / "calls").string() + "\nprintf '%s' " + singleQuoted(out) +
                       "\nprintf '%s' " + singleQuoted(err) + " >&2\nexit " + std::to_string(exitCode) + "\n",
                   0755);
    }

    std::vector<std::string> calls() const {
        std::istringstream in(testing::TempDir::read(dir_ / "calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Declaration order matters: root_, path_ and supervisor_ are initialised from members above
    // them. Destruction runs in reverse, so PATH is restored before the temporary directory object
    // goes away.
    testing::TempDir dir_;
    std::filesystem::path root_ = dir_ / "root";
    PathOverride path_;
    config::CollectorConfigurationProperties properties_;
    ProcessCommandRunner runner_;
    HostServiceSupervisor supervisor_{properties_, runner_, root_};
};

struct CommandCase {
    std::string name;
    InitSystemType type;
    Op op;
    // The whole expected line of the calls file, with a bar after every argument.
    std::string call;
};
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.call;
}

class HostServiceSupervisorCommandTest : public HostServiceSupervisorTest,
                                         public ::testing::WithParamInterface<CommandCase> {};

// All three tools are present, so a wrong choice shows up as a wrong line instead of a failure to
// start. ElementsAre with one element also demands that exactly one command was run. The blank in
// "bird lg" shows that the service name arrives as a single argument.
TEST_P(HostServiceSupervisorCommandTest, RunsTheToolOfTheConfiguredInitSystem) {
    // Both detection directories exist: a configured type is used without any detection.
    std::filesystem::create_directories(root_ / "run/systemd/system");
    std::filesystem::create_directories(root_ / "run/openrc");
    for (const char* tool : {"systemctl", "rc-service", "sv"}) {
        standIn(tool);
    }
    properties_.supervisor.type = GetParam().type;
    apply(supervisor_, GetParam().op, "bird lg");
    EXPECT_THAT(calls(), ElementsAre(GetParam().call));
}

// Under OpenRC a start is expected to run restart, so the start and restart rows share the same
// call. OpenRC also takes the service name before the verb, unlike the other two.
INSTANTIATE_TEST_SUITE_P(
    Table, HostServiceSupervisorCommandTest,
    ::testing::Values(
        CommandCase{"SystemdIsActive", InitSystemType::SYSTEMD, Op::IS_ACTIVE, "systemctl|is-active|--quiet|bird lg|"},
        CommandCase{"SystemdStart", InitSystemType::SYSTEMD, Op::START, "systemctl|start|bird lg|"},
        CommandCase{"SystemdStop", InitSystemType::SYSTEMD, Op::STOP, "systemctl|stop|bird lg|"},
        CommandCase{"SystemdRestart", InitSystemType::SYSTEMD, Op::RESTART, "systemctl|restart|bird lg|"},
        CommandCase{"OpenrcIsActive", InitSystemType::OPENRC, Op::IS_ACTIVE, "rc-service|bird lg|status|"},
        CommandCase{"OpenrcStart", InitSystemType::OPENRC, Op::START, "rc-service|bird lg|restart|"},
        CommandCase{"OpenrcStop", InitSystemType::OPENRC, Op::STOP, "rc-service|bird lg|stop|"},
        CommandCase{"OpenrcRestart", InitSystemType::OPENRC, Op::RESTART, "rc-service|bird lg|restart|"},
        CommandCase{"RunitIsActive", InitSystemType::RUNIT, Op::IS_ACTIVE, "sv|status|bird lg|"},
        CommandCase{"RunitStart", InitSystemType::RUNIT, Op::START, "sv|start|bird lg|"},
        CommandCase{"RunitStop", InitSystemType::RUNIT, Op::STOP, "sv|stop|bird lg|"},
        CommandCase{"RunitRestart", InitSystemType::RUNIT, Op::RESTART, "sv|restart|bird lg|"}),
    [](const auto& info) { return info.param.name; });

struct ActiveCase {
    std::string name;
    InitSystemType type;
    int exitCode;
    std::string out;
    bool active;
};
void PrintTo(const ActiveCase& c, std::ostream* os) {
    *os << c.name;
}

class HostServiceSupervisorActiveTest : public HostServiceSupervisorTest,
                                        public ::testing::WithParamInterface<ActiveCase> {};

// For systemd and OpenRC the exit code alone decides. Runit needs exit 0 and also standard output
// that begins with a lower-case "run" after any leading white space, so "down: ..." and "Run:
// bird" both count as inactive. The "noise" on standard error must not influence any verdict.
TEST_P(HostServiceSupervisorActiveTest, JudgesIsActive) {
    for (const char* tool : {"systemctl", "rc-service", "sv"}) {
        standIn(tool, GetParam().exitCode, GetParam().out, "noise");
    }
    properties_.supervisor.type = GetParam().type;
    EXPECT_EQ(supervisor_.isActive("bird"), GetParam().active);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostServiceSupervisorActiveTest,
    ::testing::Values(ActiveCase{"SystemdExit0", InitSystemType::SYSTEMD, 0, "", true},
                      ActiveCase{"SystemdExit0WhateverTheOutput", InitSystemType::SYSTEMD, 0, "inactive", true},
                      ActiveCase{"SystemdExit3", InitSystemType::SYSTEMD, 3, "", false},
                      ActiveCase{"OpenrcExit0", InitSystemType::OPENRC, 0, "", true},
                      ActiveCase{"OpenrcExit3", InitSystemType::OPENRC, 3, " * status: stopped", false},
                      ActiveCase{"RunitRun", InitSystemType::RUNIT, 0, "run: bird: (pid 42) 9s\n", true},
                      ActiveCase{"RunitRunAfterBlanks", InitSystemType::RUNIT, 0, " \n\trun: bird: (pid 42) 9s", true},
                      ActiveCase{"RunitDown", InitSystemType::RUNIT, 0, "down: bird: 3s, normally up", false},
                      ActiveCase{"RunitCapitalisedRun", InitSystemType::RUNIT, 0, "Run: bird", false},
                      ActiveCase{"RunitNoOutput", InitSystemType::RUNIT, 0, "", false},
                      ActiveCase{"RunitExit1", InitSystemType::RUNIT, 1, "run: bird: (pid 42) 9s", false}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
    std::string name;
    Op op;
    int exitCode;
    std::string err;
    std::string message;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class HostServiceSupervisorFailureTest : public HostServiceSupervisorTest,
                                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HostServiceSupervisorFailureTest, NonZeroExitFailsWithTrimmedStandardError) {
    standIn("sv", GetParam().exitCode, "output is not used", GetParam().err);
    try {
        apply(supervisor_, GetParam().op, "bird");
        // Reached only when the operation returns normally. An exception of another type is not
        // caught here and fails the test through the framework.
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostServiceSupervisorFailureTest,
                         ::testing::Values(FailureCase{"RestartWithoutStandardError", Op::RESTART, 1, "",
                                                       "Failed to restart service bird: exit=1 stderr="},
                                           FailureCase{"RestartWithBlankStandardError", Op::RESTART, 1, " \n ",
                                                       "Failed to restart service bird: exit=1 stderr="},
                                           FailureCase{"StartWithTrimmedStandardError", Op::START, 3,
                                                       "  fail: bird: timeout\n",
                                                       "Failed to start service bird: exit=3 stderr="
                                                       "fail: bird: timeout"},
                                           FailureCase{"StopWithTwoLines", Op::STOP, 2, "a\nb\n",
                                                       "Failed to stop service bird: exit=2 stderr=a\nb"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HostServiceSupervisorTest, ZeroExitIsSuccessWhateverTheOutput) {
    standIn("sv", 0, "anything", "warning: something");
    EXPECT_NO_THROW(supervisor_.start("bird"));
    EXPECT_NO_THROW(supervisor_.stop("bird"));
    EXPECT_NO_THROW(supervisor_.restart("bird"));
}

// The runner's IoError passes through unchanged instead of becoming an IllegalStateError. For
// isActive this means that a missing tool is reported as an error, not as an inactive service.
TEST_F(HostServiceSupervisorTest, RunnerFailuresReachTheCallerFromEveryOperation) {
    // No "sv" on PATH: the tool cannot be started.
    const std::string message = "Cannot run program \"sv\": error=2, No such file or directory";
    for (Op op : {Op::IS_ACTIVE, Op::START, Op::STOP, Op::RESTART}) {
        try {
            apply(supervisor_, op, "bird");
            // ADD_FAILURE does not leave the function, so the remaining operations are still
            // checked.
            ADD_FAILURE() << "expected an error";
        } catch (const common::IoError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

// Detection under AUTO, with a recording runner: the tool of the first command tells the result.
class HostServiceSupervisorDetectionTest : public ::testing::Test {
protected:
    HostServiceSupervisorDetectionTest() { properties_.supervisor.type = InitSystemType::AUTO; }

    // Clearing the calls first makes entry 0 belong to this detection, and its first word is the
    // program name. If no command was run, at() throws and the test fails.
    std::string detectedTool() {
        runner_.clearCalls();
        supervisor_.isActive("bird");
        return runner_.calls().at(0).at(0);
    }
    // The content is never run, because the runner only records. What counts is that the file
    // exists and which mode it has.
    void executable(const std::string& relative, int mode = 0755) { dir_.write(relative, "#!/bin/sh\n", mode); }

    testing::TempDir dir_;
    std::filesystem::path root_ = dir_ / "root";
    config::CollectorConfigurationProperties properties_;
    testing::ScriptedCommandRunner runner_;
    HostServiceSupervisor supervisor_{properties_, runner_, root_};
};

// The systemd directory wins over everything else. Next, either an rc-service on PATH or the
// run/openrc directory is enough for OpenRC, and runit is what remains when no rule holds.
TEST_F(HostServiceSupervisorDetectionTest, FirstRuleThatHoldsDecides) {
    PathOverride path((dir_ / "tools").string());
    std::filesystem::create_directories(root_ / "run");
    EXPECT_EQ(detectedTool(), "sv");

    executable("tools/rc-service");
    EXPECT_EQ(detectedTool(), "rc-service");

    std::filesystem::remove(dir_ / "tools/rc-service");
    std::filesystem::create_directories(root_ / "run/openrc");
    EXPECT_EQ(detectedTool(), "rc-service");

    // All three signs are now present at once, so this step proves the precedence of systemd.
    std::filesystem::create_directories(root_ / "run/systemd/system");
    executable("tools/rc-service");
    EXPECT_EQ(detectedTool(), "systemctl");

    // Settled anew at every call: the next operation sees the directory gone.
    std::filesystem::remove(root_ / "run/systemd/system");
    EXPECT_EQ(detectedTool(), "rc-service");
    // Both OpenRC signs have to go before detection falls back to sv.
    std::filesystem::remove(root_ / "run/openrc");
    std::filesystem::remove(dir_ / "tools/rc-service");
    EXPECT_EQ(detectedTool(), "sv");
}

TEST_F(HostServiceSupervisorDetectionTest, DetectionDirectoriesFollowSymbolicLinks) {
    PathOverride path((dir_ / "tools").string());
    std::filesystem::create_directories(root_ / "run/systemd");
    // The link dangles at first and counts as absent. Once its target exists, the same link is
    // accepted as the directory.
    std::filesystem::create_directory_symlink(dir_ / "missing", root_ / "run/systemd/system");
    EXPECT_EQ(detectedTool(), "sv");
    std::filesystem::create_directories(dir_ / "missing");
    EXPECT_EQ(detectedTool(), "systemctl");
}

struct PathCase {
    const char* name;
    std::optional<std::string> path;  // "@" stands for the test's directory
    const char* tool;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class HostServiceSupervisorPathTest : public HostServiceSupervisorDetectionTest,
                                      public ::testing::WithParamInterface<PathCase> {};

// Each case differs only in PATH, and no run directories are created, so the result depends on the
// search for rc-service alone.
TEST_P(HostServiceSupervisorPathTest, FindsRcServiceByThePathRules) {
    // The working directory holds an rc-service in every place a lax search would look.
    executable("rc-service");
    // A directory whose name is one blank: a search that took the " " entry literally would find
    // this file.
    executable(" /rc-service");
    executable("relative/rc-service");
    executable("with/rc-service");
    executable("noexec/rc-service", 0644);
    // A directory normally carries execute permission, so it passes a plain test for
    // executability, and the table expects it to count as a match.
    std::filesystem::create_directories(dir_ / "dirnamed/rc-service");
    std::filesystem::create_directories(dir_ / "without");
    WorkingDirectoryOverride cwd(dir_.path());
    std::optional<std::string> path = GetParam().path;
    // Replaces every "@" with the temporary directory. The optional is tested first, so the unset
    // case skips the loop without being dereferenced. The loop ends because the inserted path is
    // expected to hold no "@" of its own.
    for (std::size_t at; path && (at = path->find('@')) != std::string::npos;) {
        path->replace(at, 1, dir_.path().string());
    }
    PathOverride override(path);
    EXPECT_EQ(detectedTool(), GetParam().tool);
}

// In "::@/without" the two leading empty entries would mean the working directory to a shell,
// where an rc-service lies, so sv shows that they are skipped. In "@/noexec::@/with" the search
// passes the file with mode 0644 and the empty entry, then matches in the last one. In " @/with"
// the kept blank makes the entry a relative path that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, HostServiceSupervisorPathTest,
    ::testing::Values(PathCase{"Unset", std::nullopt, "sv"}, PathCase{"EmptyEntriesAreSkipped", "::@/without", "sv"},
                      PathCase{"EmptyEntriesBeforeAMatch", "::@/with", "rc-service"},
                      PathCase{"BlankEntryIsSkipped", " ", "sv"}, PathCase{"EntriesAreNotTrimmed", " @/with", "sv"},
                      PathCase{"RelativeEntryCountsFromWorkingDirectory", "relative", "rc-service"},
                      PathCase{"NotExecutable", "@/noexec", "sv"},
                      PathCase{"LaterEntryAfterNotExecutable", "@/noexec::@/with", "rc-service"},
                      PathCase{"ExecutableDirectoryCounts", "@/dirnamed", "rc-service"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::host
