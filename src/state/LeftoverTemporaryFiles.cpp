/*
 * Finds and deletes temporary files that interrupted writes left behind. The targets are first
 * turned into a map from directory to name prefixes, so that targets sharing a directory cost one
 * listing of it. Each listing then deletes the entries whose name fits a prefix and which are
 * regular files of the effective user. Trouble with one directory or file is logged and the rest
 * goes on.
 */
#include "state/LeftoverTemporaryFiles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "common/Errors.hpp"
#include "logging/Logger.hpp"
#include "state/AtomicFile.hpp"
#include "state/FileOperations.hpp"

namespace halyard::state {

namespace {

const logging::Logger& logger() {
    static const logging::Logger log("halyard.state.LeftoverTemporaryFiles");
    return log;
}

// Directory -> the name prefixes of temporary files made there.
using Prefixes = std::map<std::filesystem::path, std::set<std::string>>;

void addTarget(Prefixes& prefixes, const std::filesystem::path& target, bool configFile) {
    const auto name = target.filename().string();
    if (name.empty()) {
        // A path without a file name would give an empty name and so a prefix tied to no target.
        return;
    }
    std::error_code error;
    // The writer's own temporary file, and the copy that a move across file systems makes
    // beside the target.
    auto temporaryDirectory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::temp_directory_path(error);
    // Only a bare name asks for the system's temporary directory, and if that lookup fails just
    // this entry is skipped. For /etc/bird/a.conf as a configuration file, /etc/bird gets the
    // prefixes "a.conf" and "a.conf."; for a state file both inserts give the same dotted prefix,
    // which the set keeps once.
    if (!error) {
        prefixes[temporaryDirectory].insert(configFile ? name : name + ".");
    }
    prefixes[containingDirectory(target)].insert(name + ".");
}

// lstat looks at the entry itself, so a symbolic link is not taken for the regular file it points
// to. An entry that has vanished or cannot be examined gives false and is left alone.
bool isOwnRegularFile(const std::filesystem::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

void removeIn(const std::filesystem::path& directory, const std::set<std::string>& namePrefixes) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        // A directory that does not exist holds no leftovers, so it is passed over without a
        // warning.
        if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
            logger().warn("Failed to look for leftover temporary files in {}: {}", directory.string(), error.message());
        }
        return;
    }
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        const auto file = entries->path();
        const auto name = file.filename().string();
        bool matches = false;
        for (const auto& prefix : namePrefixes) {
            matches = matches || AtomicFile::isTemporaryFileName(name, prefix);
        }
        if (!matches || !isOwnRegularFile(file)) {
            continue;
        }
        if (::unlink(file.c_str()) == 0) {
            logger().info("Removed leftover temporary file {}", file.string());
        } else {
            logger().warn("Failed to remove leftover temporary file {}: {}", file.string(), common::errnoText(errno));
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; this
    // test tells a broken listing from a complete one.
    if (error) {
        logger().warn("Failed to look for leftover temporary files in {}: {}", directory.string(), error.message());
    }
}

}  // namespace

void removeLeftoverTemporaryFiles(const std::vector<std::filesystem::path>& configFiles,
                                  const std::vector<std::filesystem::path>& stateFiles) {
    Prefixes prefixes;
    for (const auto& file : configFiles) {
        addTarget(prefixes, file, true);
    }
    for (const auto& file : stateFiles) {
        addTarget(prefixes, file, false);
    }
    for (const auto& [directory, namePrefixes] : prefixes) {
        removeIn(directory, namePrefixes);
    }
}

}  // namespace halyard::state
