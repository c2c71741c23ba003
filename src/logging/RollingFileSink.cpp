#include "logging/RollingFileSink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/Errors.hpp"
#include "common/WriteFully.hpp"
#include "logging/Logger.hpp"
#include "logging/ReleaseLargeBuffer.hpp"

namespace halyard::logging {

namespace {

// The log directory may be one that anyone can write to ("/tmp"): a link planted there must not
// make us append to the file it points at, and a FIFO must not hold the start-up in open(). With
// O_NONBLOCK a FIFO without a reader fails at once (ENXIO) and one with a reader is refused below.
// A terminal planted there is refused below too, but open() alone would already have made it our
// controlling terminal.
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// Log lines name hosts, sessions and failures; they are not for every local user.
constexpr mode_t kCreateMode = 0640;

std::string openFailure(int error) {
    if (error == ELOOP) {
        return "is a symbolic link";
    }
    if (error == ENXIO) {
        return "is not a regular file";
    }
    return common::errnoText(error);
}

}  // namespace

RollingFileSink::RollingFileSink(std::string path, int archives, LogLineFormatter formatter,
                                 std::optional<spdlog::level::level_enum> onlyLevel, std::uint64_t rolloverSize,
                                 std::chrono::steady_clock::duration sizeCheckInterval, TimeSource now)
    : path_(std::move(path)),
      archives_(archives),
      formatter_(formatter),
      onlyLevel_(onlyLevel),
      rolloverSize_(rolloverSize),
      sizeCheckInterval_(sizeCheckInterval),
      now_(std::move(now)) {
    std::string problem;
    fd_ = openActive(problem);
    if (!fd_.valid()) {
        throw common::IoError("Cannot open log file " + path_ + ": " + problem);
    }
}

std::string RollingFileSink::archivePath(int number) const {
    return path_ + "." + std::to_string(number);
}

common::UniqueFd RollingFileSink::openActive(std::string& problem) const {
    // The creation mode is narrowed further by the umask, never widened.
    common::UniqueFd fd(::open(path_.c_str(), kOpenFlags, kCreateMode));
    if (!fd.valid()) {
        problem = openFailure(errno);
        return {};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        problem = common::errnoText(errno);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        problem = "is not a regular file";
        return {};
    }
    // A file that another user created first: its owner could read every record and rewrite it.
    if (status.st_uid != ::geteuid()) {
        problem = "is owned by another user";
        return {};
    }
    // Records are written whole before the call returns; a regular file never blocks anyway.
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (onlyLevel_ && msg.level != *onlyLevel_) {
        return;
    }
    const ReleaseLargeBuffer release(buffer_);
    buffer_.clear();
    formatter_.format(msg, currentThreadName(), currentRecordError(), buffer_);

    if (!fd_.valid()) {
        // An earlier reopen failed; the file may be reachable again.
        std::string problem;
        fd_ = openActive(problem);
        if (!fd_.valid()) {
            report(writeFailing_, "Cannot open log file " + path_ + ": " + problem);
            return;
        }
    }
    if (sizeCheckDue()) {
        struct stat status {};
        if (::fstat(fd_.get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= rolloverSize_) {
            rollOver();
            if (!fd_.valid()) {
                return;
            }
        }
    }
    if (const int error = common::writeFully(fd_.get(), buffer_); error != 0) {
        report(writeFailing_, "Cannot write log file " + path_ + ": " + common::errnoText(error));
    } else {
        writeFailing_ = false;
    }
}

bool RollingFileSink::sizeCheckDue() {
    const auto now = now_();
    if (lastSizeCheck_ && now - *lastSizeCheck_ < sizeCheckInterval_) {
        return false;
    }
    lastSizeCheck_ = now;
    return true;
}

void RollingFileSink::rollOver() {
    fd_.reset();
    const std::string failure = shiftArchives();
    // After a failed step the active file is still in place and is simply opened again; the
    // rollover is tried once more at the next size check.
    std::string problem;
    fd_ = openActive(problem);
    if (!fd_.valid()) {
        report(writeFailing_, "Cannot open log file " + path_ + ": " + problem);
    }
    if (failure.empty()) {
        rolloverFailing_ = false;
    } else {
        report(rolloverFailing_, "Cannot roll over log file " + path_ + ": " + failure);
    }
}

std::string RollingFileSink::shiftArchives() {
    const std::string oldest = archivePath(archives_);
    std::error_code removeError;
    std::filesystem::remove(oldest, removeError);
    if (removeError) {
        return "cannot delete " + oldest + ": " + removeError.message();
    }
    for (int number = archives_ - 1; number >= 0; --number) {
        const std::string from = number == 0 ? path_ : archivePath(number);
        const std::string to = archivePath(number + 1);
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int error = errno;
            if (error == ENOENT) {
                continue;  // a number that does not exist is skipped
            }
            return "cannot rename " + from + " to " + to + ": " + common::errnoText(error);
        }
    }
    return {};
}

void RollingFileSink::report(bool& episode, const std::string& problem) {
    if (episode) {
        return;
    }
    episode = true;
    (void)common::writeFully(STDERR_FILENO, problem + "\n");
}

}  // namespace halyard::logging
