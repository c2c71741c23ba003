// Runs host programs as child processes: spawned from the argument vector without a shell, with
// standard output and standard error captured apart and a deadline on the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/CommandRunner.hpp"

namespace halyard::host {

class ProcessCommandRunner final : public CommandRunner {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{10};
    // How long the output pipes are still read once the child has exited or been killed. A
    // descendant that inherited a pipe (a daemon the command started) can hold it open for ever;
    // after this bound the call returns with what was read so far. Output the child wrote before
    // it exited is already in the pipe and is read in well under this time.
    static constexpr std::chrono::milliseconds kPipeDrainBound{1000};

    explicit ProcessCommandRunner(std::chrono::seconds timeout = kDefaultTimeout) : timeout_(timeout) {}

    // Runs `command` and waits at most the time-out for it. Throws InvalidArgumentError for an
    // empty command, IoError when the program cannot be started, IllegalStateError on time-out
    // (the child killed) and InterruptedError when the process's stop token fires (the child
    // killed too). A non-zero exit status is an ordinary result.
    CommandResult run(const std::vector<std::string>& command) override;

    std::int64_t timeoutSeconds() const { return timeout_.count(); }

private:
    std::chrono::seconds timeout_;
};

}  // namespace halyard::host
