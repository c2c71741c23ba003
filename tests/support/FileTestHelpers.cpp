/*
 * Reads file metadata for assertions and changes process or host state through guard objects. The
 * guards for size limit, working directory and environment save the earlier value on construction
 * and put it back on destruction, so nested ones must end in reverse order. What they change is
 * process-wide and visible to other threads too.
 */
#include "support/FileTestHelpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace halyard::testing {

std::vector<std::string> listNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    return names;
}

struct stat statOf(const std::filesystem::path& file) {
    // Zeroed because ADD_FAILURE does not stop the function: after a failed lstat the caller gets
    // zeros, and permissionBits() returns 0.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        ADD_FAILURE() << "lstat failed for " << file;
    }
    return status;
}

unsigned permissionBits(const std::filesystem::path& file) {
    // Drops the file type but keeps setuid, setgid and sticky bits: 0100644 becomes 0644.
    return statOf(file).st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(rlim_t maxBytes) {
    // Done before the limit is lowered, since the default action of SIGXFSZ ends the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction_);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Only the soft limit changes; an unprivileged process could not raise a lowered hard limit
    // again.
    limited.rlim_cur = maxBytes;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        throw std::runtime_error("setrlimit failed");
    }
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::sigaction(SIGXFSZ, &previousAction_, nullptr);
}

OtherFileSystemDir::OtherFileSystemDir(const std::filesystem::path& reference) {
    struct stat base {};
    struct stat shm {};
    // Equal device numbers mean the same file system, in which case path_ stays empty.
    if (::stat(reference.c_str(), &base) != 0 || ::stat("/dev/shm", &shm) != 0 || base.st_dev == shm.st_dev) {
        return;
    }
    std::string pattern = "/dev/shm/halyard-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

OtherFileSystemDir::~OtherFileSystemDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    // An unset variable leaves previous_ empty and is unset again later, while one set to "" is
    // restored as "".
    if (const char* current = std::getenv(name_.c_str())) {
        previous_ = current;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace halyard::testing
