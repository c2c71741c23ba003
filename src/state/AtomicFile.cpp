#include "state/AtomicFile.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/Errors.hpp"
#include "common/WriteFully.hpp"
#include "state/FileOperations.hpp"

namespace halyard::state {

namespace {

// Names in a shared directory such as /tmp must not be guessable, or another user could plant a
// file or link there first; O_EXCL refuses such a name and a new number is drawn.
std::uint64_t strongRandomNumber() {
    unsigned char bytes[sizeof(std::uint64_t)];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw common::IoError(std::string("Failed to draw a random number for a temporary file name"));
    }
    std::uint64_t number = 0;
    std::memcpy(&number, bytes, sizeof number);
    return number;
}

// A name is only taken again by chance or by someone guessing; give up instead of spinning.
constexpr int kMaxNameAttempts = 100;

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& directory, std::string_view namePrefix) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        auto candidate = directory / (std::string(namePrefix) + std::to_string(strongRandomNumber()) + ".tmp");
        common::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
        if (fd.valid()) {
            path_ = std::move(candidate);
            fd_ = std::move(fd);
            return;
        }
        if (errno != EEXIST) {
            throwIoError("Failed to create temporary file", candidate, errno);
        }
    }
    throw common::IoError("Failed to create temporary file in " + directory.string() + ": every name drawn was taken");
}

bool AtomicFile::isTemporaryFileName(std::string_view fileName, std::string_view namePrefix) {
    constexpr std::string_view kSuffix = ".tmp";
    if (fileName.size() <= namePrefix.size() + kSuffix.size() || !fileName.starts_with(namePrefix) ||
        !fileName.ends_with(kSuffix)) {
        return false;
    }
    const auto digits = fileName.substr(namePrefix.size(), fileName.size() - namePrefix.size() - kSuffix.size());
    if (digits.size() > 1 && digits.front() == '0') {
        return false;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size();
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!committed_) {
        // Best effort: a failure here must not hide the failure that brought us here.
        ::unlink(path_.c_str());
    }
}

void AtomicFile::write(std::string_view content) {
    if (!fd_.valid()) {
        throw common::IllegalStateError("Temporary file " + path_.string() + " is already closed");
    }
    if (const int error = common::writeFully(fd_.get(), content); error != 0) {
        throwIoError("Failed to write", path_, error);
    }
    if (::fsync(fd_.get()) != 0) {
        throwIoError("Failed to sync", path_, errno);
    }
    // Closed here rather than by the owner, whose close reports nothing: a failed close can be a
    // failed write.
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        throwIoError("Failed to close", path_, errno);
    }
}

void AtomicFile::commit(const std::filesystem::path& target, const Mover& move) {
    fd_.reset();
    move(path_, target);
    committed_ = true;
    syncDirectory(containingDirectory(target));
}

}  // namespace halyard::state
