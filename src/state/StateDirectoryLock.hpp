// One Halyard process per state directory: two would each bootstrap and restart the same
// monitors, defeat the restart throttle and clear the reset records the other still needs.
#pragma once

#include <filesystem>

#include "common/UniqueFd.hpp"

namespace halyard::state {

// An exclusive advisory lock (flock) on the state directory itself, held for as long as the
// object lives and released by the kernel when the process ends, however it ends. The descriptor
// is close-on-exec, so the commands the process runs never inherit the lock.
class StateDirectoryLock {
public:
    // Creates the directory (mode 0700, missing ancestors too) when it is missing, then locks it.
    // A directory that another process holds raises IllegalStateError "State directory <absolute
    // path> is in use by another Halyard process"; any other failure an IoError.
    explicit StateDirectoryLock(const std::filesystem::path& directory);
    // The directory as the messages name it: absolute, the working directory for an empty
    // setting (where the state files then go).
    static std::filesystem::path shownPath(const std::filesystem::path& directory);

    StateDirectoryLock(const StateDirectoryLock&) = delete;
    StateDirectoryLock& operator=(const StateDirectoryLock&) = delete;

private:
    common::UniqueFd fd_;
};

}  // namespace halyard::state
