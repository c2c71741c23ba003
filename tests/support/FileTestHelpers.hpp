// Small helpers for tests that inspect real files, and guards for the process state they change.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halyard::testing {

// The names of the entries of `directory`, sorted.
std::vector<std::string> listNames(const std::filesystem::path& directory);
// The permission bits (st_mode & 07777) of `file`, not following a symbolic link.
unsigned permissionBits(const std::filesystem::path& file);
// lstat of `file`; fails the calling test when it cannot be made.
struct stat statOf(const std::filesystem::path& file);

// Caps the size of files this process may write, so a write beyond it fails (EFBIG) as on a full
// disk. SIGXFSZ is ignored meanwhile; both are restored on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t maxBytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
};

// A fresh directory on another file system than `reference` (in /dev/shm), removed with its
// content on destruction; path() is empty when the host has no such file system.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::filesystem::path& reference);
    ~OtherFileSystemDir();
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Changes the working directory until destruction.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets an environment variable until destruction.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace halyard::testing
