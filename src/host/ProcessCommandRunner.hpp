// Runs host programs as child processes: spawned from the argument vector without a shell, with
// standard output and standard error captured apart and a deadline on the wait.
#pragma once

#include <chrono>
#include <cstddef>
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

    // The most that is kept of each of the two output streams. The largest output Halyard reads
    // is the protocol listing, about 1.5 kB per BGP session, so this holds tens of thousands of
    // sessions; a program that writes without end must not fill the memory meanwhile.
    static constexpr std::size_t kDefaultMaxOutputBytes = 64 * 1024 * 1024;

    explicit ProcessCommandRunner(std::chrono::seconds timeout = kDefaultTimeout,
                                  std::size_t maxOutputBytes = kDefaultMaxOutputBytes)
        : timeout_(timeout), maxOutputBytes_(maxOutputBytes) {}

    // Runs `command` and waits at most the time-out for it. Throws InvalidArgumentError for an
    // empty command, IoError when the program cannot be started, IllegalStateError on time-out
    // and when either stream passes the output bound (the child killed in both cases; output
    // cut short would be read as a whole, wrong listing) and InterruptedError when the process's
    // stop token fires (the child killed too). A non-zero exit status is an ordinary result.
    CommandResult run(const std::vector<std::string>& command) override;

    std::int64_t timeoutSeconds() const { return timeout_.count(); }

private:
    std::chrono::seconds timeout_;
    std::size_t maxOutputBytes_;
};

}  // namespace halyard::host
