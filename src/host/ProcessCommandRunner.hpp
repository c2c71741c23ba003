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

    // The most that is kept of the standard output. The largest output Halyard reads is the
    // protocol listing, about 1.2 kB per BGP session: 117 MB at 100,000 monitors, so this bound
    // leaves room for some 170,000. A program that writes without end must not fill the memory
    // meanwhile. A flood is stopped at this bound; while the buffer doubles on its way there, the
    // old and the new buffer are held together for a moment (at most 256 MiB resident).
    static constexpr std::size_t kDefaultMaxOutputBytes = 192 * 1024 * 1024;
    // The most that is kept of the standard error, which only ever carries a message: no caller
    // reads more than a line of it, so it keeps the bound that it always had.
    static constexpr std::size_t kMaxErrorOutputBytes = 64 * 1024 * 1024;

    explicit ProcessCommandRunner(std::chrono::seconds timeout = kDefaultTimeout,
                                  std::size_t maxOutputBytes = kDefaultMaxOutputBytes)
        : timeout_(timeout), maxOutputBytes_(maxOutputBytes) {}

    // Runs `command` and waits at most the time-out for it. Throws InvalidArgumentError for an
    // empty command, IoError when the program cannot be started, IllegalStateError on time-out
    // and when either stream passes its output bound (`maxOutputBytes` for standard output, the
    // smaller of it and kMaxErrorOutputBytes for standard error) (the child killed in both cases; output
    // cut short would be read as a whole, wrong listing) and InterruptedError when the process's
    // stop token fires (the child killed too). A non-zero exit status is an ordinary result.
    CommandResult run(const std::vector<std::string>& command) override;
    // The same, handing standard output to `reader` as it is read (see CommandRunner): only what
    // the reader leaves is held, so a listing of any size costs a buffer of about one read. The
    // output bound counts every byte read, taken or not.
    CommandResult run(const std::vector<std::string>& command, const OutputReader& reader) override;

    std::int64_t timeoutSeconds() const { return timeout_.count(); }

private:
    CommandResult runReading(const std::vector<std::string>& command, const OutputReader* reader);

    std::chrono::seconds timeout_;
    std::size_t maxOutputBytes_;
};

}  // namespace halyard::host
