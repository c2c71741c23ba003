// Runs a program (the built halyard binary, for process-level tests) in the background with its
// output captured to files, so a test can signal it and wait for its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halyard::testing {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;              // argv[0] is the program path
        std::map<std::string, std::string> setEnv;  // added to (or replacing in) this process's environment
        std::vector<std::string> unsetEnv;          // removed from it
        std::filesystem::path workingDirectory;     // empty: this process's
        std::filesystem::path outputDirectory;      // where stdout.txt and stderr.txt go
        std::optional<mode_t> umask;                // the child's file-creation mask; empty: this process's
        // The child leads a session of its own (setsid), without a controlling terminal: the one
        // kind of process that an open() of a terminal would give one.
        bool newSession = false;
        // Directories bind-mounted, each source over its target, in a mount namespace of the
        // child's own (through unshare(1); root only), so that the child finds its fixed paths
        // ("/etc/bird") where the test wants them while the host's stay untouched.
        std::vector<std::pair<std::filesystem::path, std::filesystem::path>> bindMounts;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signalNumber) const;
    // The exit status (128 + signal for a child ended by a signal), or nothing on time-out.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    bool running();
    std::string stdoutText() const;
    std::string stderrText() const;
    // Polls stdout until it contains `text` (true) or the time-out passes (false).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    Options options_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace halyard::testing
