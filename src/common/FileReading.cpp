/*
 * Opens and reads regular files with a size cap, in layers that each turn more outcomes into
 * exceptions. openRegularFile looks at the path, opens it and checks that the descriptor is the
 * file it looked at, reporting every result as an outcome. readRegularFile reads from that
 * descriptor, returning missing and refused files as results but throwing IoError for system
 * errors and directories. readFileIfExists also throws for refused files, and readFile for missing
 * ones too.
 */
#include "common/FileReading.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/Errors.hpp"

namespace halyard::common {

namespace {

std::string tooLarge(std::size_t maxBytes) {
    return "larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

// The prefix is joined to the path with nothing in between, so it has to bring its own blank or
// separator.
[[noreturn]] void fail(std::string_view messagePrefix, const std::filesystem::path& path, const std::string& reason) {
    throw IoError(std::string(messagePrefix) + path.string() + ": " + reason);
}

[[noreturn]] void failErrno(std::string_view messagePrefix, const std::filesystem::path& path, int error) {
    fail(messagePrefix, path, errnoText(error));
}

CappedRead refused(std::string reason) {
    CappedRead read;
    read.outcome = CappedRead::Outcome::REFUSED;
    read.reason = std::move(reason);
    return read;
}

}  // namespace

RegularFileOpening openRegularFile(const std::filesystem::path& path, LinkHandling links) {
    using Outcome = RegularFileOpening::Outcome;
    RegularFileOpening opening;
    const bool follow = links == LinkHandling::FOLLOW;
    struct stat looked {};
    if ((follow ? ::stat(path.c_str(), &looked) : ::lstat(path.c_str(), &looked)) != 0) {
        opening.error = errno;
        opening.outcome = opening.error == ENOENT ? Outcome::MISSING : Outcome::FAILED;
        return opening;
    }
    // Reached only with lstat, since stat reports the link's target; a dangling link is thus
    // MISSING when followed and SYMBOLIC_LINK when not.
    if (S_ISLNK(looked.st_mode)) {
        opening.outcome = Outcome::SYMBOLIC_LINK;
        return opening;
    }
    if (S_ISDIR(looked.st_mode)) {
        opening.outcome = Outcome::DIRECTORY;
        return opening;
    }
    if (!S_ISREG(looked.st_mode)) {
        opening.outcome = Outcome::NOT_REGULAR;
        return opening;
    }
    // Should the path be swapped for a FIFO or a terminal after the look, O_NONBLOCK keeps the
    // open from hanging and O_NOCTTY keeps a terminal from becoming ours; the check below then
    // refuses it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
    opening.fd.reset(::open(path.c_str(), flags));
    if (!opening.fd.valid()) {
        opening.error = errno;
        // Without following, ELOOP is what O_NOFOLLOW gives for a link put there after the look;
        // when following, it means too many links and stays a failure.
        opening.outcome = opening.error == ENOENT             ? Outcome::MISSING
                          : opening.error == ELOOP && !follow ? Outcome::SYMBOLIC_LINK
                                                              : Outcome::FAILED;
        return opening;
    }
    if (::fstat(opening.fd.get(), &opening.status) != 0) {
        // errno is saved before the reset, because closing a descriptor may overwrite it.
        opening.error = errno;
        opening.fd.reset();
        opening.outcome = Outcome::FAILED;
        return opening;
    }
    // Device and inode together identify a file, so a path replaced between the look and the open
    // gives CHANGED even when the new file is a regular one.
    if (!S_ISREG(opening.status.st_mode) || opening.status.st_dev != looked.st_dev ||
        opening.status.st_ino != looked.st_ino) {
        opening.fd.reset();
        opening.outcome = Outcome::CHANGED;
        return opening;
    }
    opening.outcome = Outcome::OPENED;
    return opening;
}

CappedRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string_view messagePrefix) {
    using Outcome = RegularFileOpening::Outcome;
    auto opening = openRegularFile(path, LinkHandling::FOLLOW);
    switch (opening.outcome) {
        case Outcome::OPENED:
            break;
        case Outcome::MISSING:
            // readFileIfExists turns this into nullopt, which relies on MISSING being the outcome
            // of a default CappedRead.
            return CappedRead{};
        case Outcome::DIRECTORY:
            failErrno(messagePrefix, path, EISDIR);
        case Outcome::NOT_REGULAR:
        case Outcome::SYMBOLIC_LINK:  // not given when links are followed
            return refused("not a regular file");
        case Outcome::CHANGED:
            return refused("file changed while being opened");
        case Outcome::FAILED:
            failErrno(messagePrefix, path, opening.error);
    }
    const auto size = static_cast<std::uintmax_t>(opening.status.st_size);
    // A file of exactly maxBytes is accepted. Checking here also bounds the reservation below by
    // the cap.
    if (size > maxBytes) {
        return refused("file of " + std::to_string(size) + " bytes is " + tooLarge(maxBytes));
    }
    CappedRead read;
    read.outcome = CappedRead::Outcome::CONTENT;
    std::string& content = read.content;
    // One allocation for the size the file has; a file that grows on is cut off at the cap.
    content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        // One byte beyond the cap is enough to tell that the file is too large.
        const std::size_t room = maxBytes - content.size();
        // With a cap of 10 and 4 bytes held, room is 6 and 7 bytes are requested; getting all 7
        // proves the file too large. At room 0 one byte is still requested, so a count of 0 means
        // end of file and not an empty request. Comparing before adding keeps room + 1 from
        // overflowing for a huge cap.
        const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t count = ::read(opening.fd.get(), buffer, wanted);
        if (count < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            failErrno(messagePrefix, path, errno);
        }
        if (count == 0) {
            break;
        }
        if (static_cast<std::size_t>(count) > room) {
            return refused("file grew while being read and is " + tooLarge(maxBytes));
        }
        // Appending only counts up to room keeps the content within maxBytes, so the subtraction
        // at the top of the loop cannot wrap around.
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return read;
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            std::string_view messagePrefix) {
    auto read = readRegularFile(path, maxBytes, messagePrefix);
    switch (read.outcome) {
        case CappedRead::Outcome::CONTENT:
            return std::move(read.content);
        case CappedRead::Outcome::MISSING:
            return std::nullopt;
        case CappedRead::Outcome::REFUSED:
            break;
    }
    fail(messagePrefix, path, read.reason);
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes, std::string_view messagePrefix) {
    auto content = readFileIfExists(path, maxBytes, messagePrefix);
    if (!content) {
        // Absence is reported with the system's ENOENT text, in the same form as a failed system
        // call.
        failErrno(messagePrefix, path, ENOENT);
    }
    return std::move(*content);
}

}  // namespace halyard::common
