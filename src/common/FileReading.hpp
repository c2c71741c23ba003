// Whole-file reads, failing with an IoError (never a crash) on a file that cannot be read, is not
// a regular file or is larger than the caller's cap. Each caller names its own message prefix.
// Every open of an existing file in the program goes through openRegularFile, so that nothing
// but a regular file is ever opened: a terminal planted at a read path would otherwise become
// the controlling terminal of a process that has none, and opening some devices acts on them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/UniqueFd.hpp"

namespace halyard::common {

inline constexpr std::size_t kMebibyte = std::size_t{1} << 20;

enum class LinkHandling { FOLLOW, REFUSE };

// What stands at a path that is to be opened read-only as a regular file.
struct RegularFileOpening {
    enum class Outcome {
        OPENED,   // `fd` and `status` are the file's
        MISSING,  // nothing at the path (or, when following, a dangling link)
        FAILED,   // the look or the open was refused; `error` is the errno
        DIRECTORY,
        SYMBOLIC_LINK,  // only with LinkHandling::REFUSE
        NOT_REGULAR,    // a FIFO, a socket, a device: never opened
        CHANGED,        // swapped for another file between the look and the open
    };
    Outcome outcome = Outcome::FAILED;
    UniqueFd fd;
    struct stat status {};
    int error = 0;
};

// Looks at the path first (stat, or lstat when links are refused) and opens it only when it is a
// regular file, with O_NOCTTY and O_NONBLOCK in case it is swapped in between; the opened file
// is then checked to be the regular file looked at (same device and inode), else CHANGED.
RegularFileOpening openRegularFile(const std::filesystem::path& path, LinkHandling links = LinkHandling::FOLLOW);

// What a capped read of a path found.
struct CappedRead {
    enum class Outcome {
        CONTENT,  // `content` is the whole file
        MISSING,
        REFUSED,  // a file that is not taken as content; `reason` says why
    };
    Outcome outcome = Outcome::MISSING;
    std::string content;
    // For REFUSED: "not a regular file" (a FIFO, socket or device, never opened), "file of <n>
    // bytes is larger than the limit of <cap> bytes", "file grew while being read and is larger
    // than the limit of <cap> bytes" or "file changed while being opened".
    std::string reason;
};

// The content of the regular file at `path` (symbolic links followed) when it has at most
// `maxBytes` bytes. A file that cannot be looked at, opened or read and a directory raise IoError
// "<messagePrefix><path>: <reason>"; the other files that are not taken give REFUSED. The size is
// taken from the file before anything is allocated, and no more than `maxBytes` + 1 bytes are
// ever read, so a sparse or padded file costs no memory and one that grows while it is read is
// refused too.
CappedRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string_view messagePrefix);

// The whole content of the regular file at `path`, or nothing when it does not exist: as
// readRegularFile, with a REFUSED file raising IoError "<messagePrefix><path>: <reason>" too.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            std::string_view messagePrefix);

// The same for a file that must exist: a missing one raises IoError "<messagePrefix><path>: No
// such file or directory".
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes, std::string_view messagePrefix);

}  // namespace halyard::common
