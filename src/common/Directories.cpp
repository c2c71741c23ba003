#include "common/Directories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/Errors.hpp"

namespace halyard::common {

namespace {

[[noreturn]] void throwCreateFailure(std::string_view what, const std::filesystem::path& directory, int errorNumber) {
    throw IoError(std::string(what) + " " + directory.string() + ": " + errnoText(errorNumber));
}

}  // namespace

void createDirectories(const std::filesystem::path& directory, mode_t mode, std::string_view what) {
    // std::filesystem::create_directories would make them 0777 less the umask: group- and
    // world-writable under a umask of 000.
    std::vector<std::filesystem::path> missing;
    for (auto current = directory; !current.empty(); current = current.parent_path()) {
        struct stat status {};
        if (::stat(current.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                throwCreateFailure(what, directory, ENOTDIR);
            }
            break;
        }
        if (errno != ENOENT) {
            throwCreateFailure(what, directory, errno);
        }
        missing.push_back(current);
        if (current == current.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may make it in between; what counts is that a directory is there.
        if (::mkdir(it->c_str(), mode & 0755) != 0) {
            const int error = errno;
            std::error_code ignored;
            if (error != EEXIST || !std::filesystem::is_directory(*it, ignored)) {
                throwCreateFailure(what, directory, error);
            }
        }
    }
}

}  // namespace halyard::common
