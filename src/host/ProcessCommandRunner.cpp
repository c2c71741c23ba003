#include "host/ProcessCommandRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"
#include "common/Text.hpp"
#include "common/UniqueFd.hpp"

extern char** environ;

namespace halyard::host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads start small (most commands print a line or two) and grow with the output up to 1 MiB, the
// size the output pipe is asked to hold, so a large listing takes one read per pipe-full.
constexpr std::size_t kFirstReadChunk = 16 * 1024;
constexpr std::size_t kLargestReadChunk = 1024 * 1024;
constexpr std::size_t kReadBudget = 8 * kLargestReadChunk;
// A reader takes what arrives at once, so a quarter of a pipe-full is room enough.
constexpr std::size_t kReaderChunk = kLargestReadChunk / 4;
constexpr int kOutputPipeBytes = 1024 * 1024;

using common::errnoText;
using common::UniqueFd;

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Moves a descriptor to 3 or above. When Halyard runs with one of 0..2 closed, a pipe end can land
// there, and the child's dup2 onto 0..2 would then overwrite another pipe end before using it.
// On failure the result holds nothing and errno tells why.
UniqueFd aboveStandardStreams(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    const int error = errno;
    fd.reset();
    if (!moved.valid()) {
        errno = error;
    }
    return moved;
}

// A pipe with close-on-exec on both ends; returns the errno on failure.
int makePipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    pipe.readEnd = aboveStandardStreams(UniqueFd(fds[0]));
    const int readError = errno;
    pipe.writeEnd = aboveStandardStreams(UniqueFd(fds[1]));
    const int writeError = errno;
    if (!pipe.readEnd.valid()) {
        return readError;
    }
    if (!pipe.writeEnd.valid()) {
        return writeError;
    }
    return 0;
}

int exitCodeOf(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// Owns the started child until it has been reaped: a call that leaves early (time-out, stop,
// an error of its own) kills and reaps it, so no child outlives its call and no zombie is left.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { killAndReap(); }

    bool reaped() const { return status_.has_value() || lost_; }
    // The wait status; nothing when the child was reaped behind the runner's back.
    std::optional<int> status() const { return status_; }

    // Reaps the child when it has exited; true once it is reaped.
    bool tryReap() {
        if (reaped()) {
            return true;
        }
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid_, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == pid_) {
            status_ = status;
        } else if (done < 0) {
            // Reaped elsewhere (SIGCHLD ignored, for example): nothing is left to wait for.
            lost_ = true;
        }
        return reaped();
    }

    // SIGKILL to the child alone (its own children are left alone), then the blocking reap.
    void killAndReap() {
        if (reaped()) {
            return;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid_, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (done == pid_) {
            status_ = status;
        } else {
            lost_ = true;
        }
    }

private:
    pid_t pid_;
    std::optional<int> status_;
    bool lost_ = false;
};

class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // The child gets the three pipe ends as 0, 1 and 2 and no other descriptor, even one that a
    // library opened without close-on-exec; every signal at its default and none blocked, since
    // Halyard's own threads block the stop signals and a blocked mask survives exec.
    int prepare(int stdinFd, int stdoutFd, int stderrFd) {
        int rc = 0;
        if ((rc = ::posix_spawn_file_actions_adddup2(&actions_, stdinFd, 0)) != 0 ||
            (rc = ::posix_spawn_file_actions_adddup2(&actions_, stdoutFd, 1)) != 0 ||
            (rc = ::posix_spawn_file_actions_adddup2(&actions_, stderrFd, 2)) != 0 ||
            (rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) != 0) {
            return rc;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if ((rc = ::posix_spawnattr_setsigmask(&attributes_, &none)) != 0 ||
            (rc = ::posix_spawnattr_setsigdefault(&attributes_, &all)) != 0 ||
            (rc = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
            return rc;
        }
        return 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// One output pipe and everything read from it so far.
struct Stream {
    UniqueFd fd;
    std::size_t maxBytes;
    // Takes the output as it is read, when set (standard output only).
    const CommandRunner::OutputReader* reader = nullptr;
    // bytes[0, used) holds what was read and not taken by the reader; the rest is room for the
    // next reads.
    std::string bytes;
    std::size_t used = 0;
    // Everything read from the pipe, taken or not: the bound applies to it.
    std::size_t total = 0;
    bool overflowed = false;

    // Reads what the pipe holds now, straight into the buffer; end of file or a read error ends
    // the stream, keeping what was read. Once the bound is reached, one byte more is probed for
    // to tell output of exactly the bound from more: more is not kept, the stream is marked and
    // ended. A writer that keeps the pipe full gets back to the poll loop after kReadBudget
    // bytes, so the deadline and the stop are still seen. With a reader, what it takes after each
    // read leaves the buffer, so the buffer holds about one read's worth at most.
    void readAvailable() {
        std::size_t budget = kReadBudget;
        while (fd.valid() && budget > 0) {
            char probe = 0;
            ssize_t count = 0;
            if (total < maxBytes) {
                makeRoom();
                count = ::read(fd.get(), bytes.data() + used, std::min(bytes.size() - used, maxBytes - total));
            } else {
                count = ::read(fd.get(), &probe, 1);
                if (count > 0) {
                    overflowed = true;
                    fd.reset();
                    return;
                }
            }
            if (count > 0) {
                used += static_cast<std::size_t>(count);
                total += static_cast<std::size_t>(count);
                budget -= std::min(budget, static_cast<std::size_t>(count));
                handOver();
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    fd.reset();
                }
                return;
            }
        }
    }

    // What was read and not taken, without the unused room.
    std::string take() {
        bytes.resize(used);
        return std::move(bytes);
    }

private:
    void handOver() {
        if (reader == nullptr) {
            return;
        }
        const std::size_t taken = std::min((*reader)(std::string_view(bytes.data(), used)), used);
        if (taken > 0) {
            std::memmove(bytes.data(), bytes.data() + taken, used - taken);
            used -= taken;
        }
    }

    // Room of at least one read chunk after `used`. Without a reader the buffer holds all the
    // output and its capacity doubles (never beyond the bound), so a listing of a hundred
    // megabytes is copied about once in all; with one, a chunk of room is kept. Only the chunk
    // about to be read into is initialised, so memory that is never written is never touched.
    void makeRoom() {
        if (bytes.size() > used) {
            return;
        }
        const std::size_t chunk =
            reader != nullptr ? kReaderChunk : std::clamp(used, kFirstReadChunk, kLargestReadChunk);
        const std::size_t wanted = used + std::min(chunk, maxBytes - total);
        if (wanted > bytes.capacity()) {
            bytes.reserve(std::max(wanted, std::min(2 * bytes.capacity(), maxBytes)));
        }
        bytes.resize(wanted);
    }
};

int pollTimeoutMillis(SteadyClock::duration remaining) {
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::clamp<std::int64_t>(millis, 0, 60'000));
}

}  // namespace

CommandResult ProcessCommandRunner::run(const std::vector<std::string>& command) {
    return runReading(command, nullptr);
}

CommandResult ProcessCommandRunner::run(const std::vector<std::string>& command, const OutputReader& reader) {
    return runReading(command, &reader);
}

CommandResult ProcessCommandRunner::runReading(const std::vector<std::string>& command, const OutputReader* reader) {
    if (command.empty()) {
        throw common::InvalidArgumentError("command must not be empty");
    }
    for (const auto& element : command) {
        if (element.find('\0') != std::string::npos) {
            throw common::IoError("invalid null character in command");
        }
    }
    const std::string& program = command.front();
    const auto cannotRun = [&program](int error) {
        return common::IoError("Cannot run program \"" + program + "\": error=" + std::to_string(error) + ", " +
                               errnoText(error));
    };
    auto& stopToken = common::StopToken::process();
    if (stopToken.stopRequested()) {
        // Nothing is started once the process is stopping.
        throw common::InterruptedError("Interrupted before running command: " + common::join(command, " "));
    }

    Pipe input;
    Pipe output;
    Pipe errors;
    for (Pipe* pipe : {&input, &output, &errors}) {
        if (const int error = makePipe(*pipe); error != 0) {
            throw cannotRun(error);
        }
    }
    SpawnSettings settings;
    if (const int error = settings.prepare(input.readEnd.get(), output.writeEnd.get(), errors.writeEnd.get());
        error != 0) {
        throw cannotRun(error);
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& element : command) {
        argv.push_back(const_cast<char*>(element.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec (not found on PATH, not executable) as this return value.
    if (const int error =
            ::posix_spawnp(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
        error != 0) {
        throw cannotRun(error);
    }
    Child child(pid);
    const auto deadline = SteadyClock::now() + timeout_;

    // The child's ends live on in the child only. Standard input stays open, unwritten, until the
    // child has exited, so a child that reads it waits rather than seeing end of file.
    input.readEnd.reset();
    output.writeEnd.reset();
    errors.writeEnd.reset();
    Stream out{std::move(output.readEnd), maxOutputBytes_, reader, {}};
    Stream err{std::move(errors.readEnd), std::min(maxOutputBytes_, kMaxErrorOutputBytes), nullptr, {}};
    for (const Stream* stream : {&out, &err}) {
        ::fcntl(stream->fd.get(), F_SETFL, ::fcntl(stream->fd.get(), F_GETFL) | O_NONBLOCK);
    }
    // A larger pipe lets the child write a large listing in fewer, larger pieces, and the loop
    // wakes up once per piece. Where the system refuses (a per-user limit), the default stays.
    (void)::fcntl(out.fd.get(), F_SETPIPE_SZ, kOutputPipeBytes);
    // Without a pidfd (an old kernel) the loop looks for the child's exit every few milliseconds.
    const UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    constexpr auto kExitPollInterval = std::chrono::milliseconds(10);

    bool timedOut = false;
    SteadyClock::time_point drainDeadline{};
    while (true) {
        if (!child.reaped() && !pidFd.valid() && child.tryReap()) {
            drainDeadline = SteadyClock::now() + kPipeDrainBound;
        }
        if (child.reaped() && !out.fd.valid() && !err.fd.valid()) {
            break;
        }
        const auto now = SteadyClock::now();
        if (!child.reaped() && now >= deadline) {
            child.killAndReap();
            timedOut = true;
            drainDeadline = now + kPipeDrainBound;
            continue;
        }
        if (child.reaped() && now >= drainDeadline) {
            break;
        }
        auto remaining = (child.reaped() ? drainDeadline : deadline) - now;
        if (!child.reaped() && !pidFd.valid()) {
            remaining = std::min<SteadyClock::duration>(remaining, kExitPollInterval);
        }

        std::array<pollfd, 4> fds{};
        std::size_t count = 0;
        const auto watch = [&](int fd) -> pollfd* {
            if (fd < 0) {
                return nullptr;
            }
            fds[count] = pollfd{fd, POLLIN, 0};
            return &fds[count++];
        };
        const pollfd* stopEntry = watch(stopToken.pollFd());
        const pollfd* exitEntry = child.reaped() ? nullptr : watch(pidFd.get());
        const pollfd* outEntry = watch(out.fd.get());
        const pollfd* errEntry = watch(err.fd.get());
        const int ready = ::poll(fds.data(), count, pollTimeoutMillis(remaining));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw common::IoError("Waiting for command failed: " + errnoText(errno));
        }
        if ((stopEntry != nullptr && stopEntry->revents != 0) || stopToken.stopRequested()) {
            child.killAndReap();
            throw common::InterruptedError("Interrupted while waiting for command: " + common::join(command, " "));
        }
        if (exitEntry != nullptr && exitEntry->revents != 0 && child.tryReap()) {
            drainDeadline = SteadyClock::now() + kPipeDrainBound;
        }
        if (outEntry != nullptr && outEntry->revents != 0) {
            out.readAvailable();
        }
        if (errEntry != nullptr && errEntry->revents != 0) {
            err.readAvailable();
        }
        if (out.overflowed || err.overflowed) {
            child.killAndReap();
            throw common::IllegalStateError(
                "Command output exceeded " + std::to_string(out.overflowed ? out.maxBytes : err.maxBytes) +
                " bytes on standard " + (out.overflowed ? "output" : "error") + ": " + common::join(command, " "));
        }
    }

    if (timedOut) {
        throw common::IllegalStateError("Command timed out after " + std::to_string(timeout_.count()) +
                                        "s: " + common::join(command, " "));
    }
    const auto status = child.status();
    if (!status) {
        throw common::IoError("Exit status of command lost: " + common::join(command, " "));
    }
    return CommandResult{exitCodeOf(*status), common::decodeUtf8Lossy(out.take()), common::decodeUtf8Lossy(err.take())};
}

}  // namespace halyard::host
