/*
 * Starts a program for a test, with environment, umask, bind mounts and working directory taken
 * from the options, and follows it until it ends. The constructor does the whole launch and throws
 * if the spawn fails; output goes to two files that the reading methods read afresh at each call.
 * waitFor collects the exit status and keeps it in status_, and both running and the destructor
 * build on it.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/TempDir.hpp"

extern char** environ;

namespace halyard::testing {

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so the
// quoting is closed, a quote escaped, and the quoting opened again: a'b becomes 'a'\''b'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

ChildProcess::ChildProcess(Options options) : options_(std::move(options)) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes before setting, so a name in both lists ends up set.
    for (const auto& name : options_.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : options_.setEnv)
        env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // These pointers lead into envStrings, which therefore must be complete before the loop and
    // live until the spawn. The same holds for argv and args below, so the wrappers are put in
    // front of args first.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options_.argv;
    // What posix_spawn cannot do, a shell does before it becomes the program (same process id).
    std::string prelude;
    for (const auto& [source, target] : options_.bindMounts) {
        prelude += "mount --bind " + shellQuoted(source.string()) + " " + shellQuoted(target.string()) + " && ";
    }
    if (options_.umask) {
        char mask[8];
        std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(*options_.umask));
        prelude += std::string("umask ") + mask + " && ";
    }
    if (!prelude.empty()) {
        // sh -c takes the first word after the script as $0 and the rest as $@, so exec runs the
        // given command with its arguments intact. The && chain keeps the program from starting
        // when a mount or the umask fails.
        args.insert(args.begin(), {"/bin/sh", "-c", prelude + "exec \"$0\" \"$@\""});
    }
    if (!options_.bindMounts.empty()) {
        // Private propagation: the mounts stay in the child's namespace and vanish with it.
        args.insert(args.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private"});
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::filesystem::create_directories(options_.outputDirectory);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto out = (options_.outputDirectory / "stdout.txt").string();
    auto err = (options_.outputDirectory / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: the output files are opened before the change
    // of directory, so a relative outputDirectory still means the parent's.
    if (!options_.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options_.workingDirectory.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across a spawn; without this reset the child might
    // not react to a SIGTERM sent by signal.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       (options_.newSession ? POSIX_SPAWN_SETSID : 0)));
    int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitFor(std::chrono::seconds(5));
    }
}

void ChildProcess::signal(int signalNumber) const {
    ::kill(pid_, signalNumber);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // A child can be collected just once, hence the cached status_, which skips the loop when
        // set. Death by a signal is reported as a shell does, so SIGKILL, number 9, gives 137.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool ChildProcess::running() {
    return !waitFor(std::chrono::milliseconds(0)).has_value();
}

std::string ChildProcess::stdoutText() const {
    return TempDir::read(options_.outputDirectory / "stdout.txt");
}

std::string ChildProcess::stderrText() const {
    return TempDir::read(options_.outputDirectory / "stderr.txt");
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stdoutText().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look catches text that arrived during the last sleep, and makes a zero timeout
    // still check once.
    return stdoutText().find(text) != std::string::npos;
}

}  // namespace halyard::testing
