// The temporary files that a write cut short (a SIGKILL, a power loss) leaves beside Halyard's
// own files: nothing else ever removes them, and those of the configuration files hold BGP
// passwords and the Basic value.
#pragma once

#include <filesystem>
#include <vector>

namespace halyard::state {

// Removes, in the directories where their writers make them, the leftover temporary files of
// `configFiles` (ConfigFileWriter: "<name><number>.tmp"; a copy across file systems:
// "<name>.<number>.tmp") and of `stateFiles` ("<name>.<number>.tmp"), and logs one info line
// "Removed leftover temporary file <path>" for each. Only regular files of this process's user
// with exactly those names are touched. Must run while no write is under way, so under the
// state directory's lock before the first cycle. Never fails: a file or directory that cannot be
// removed or listed is a warning.
void removeLeftoverTemporaryFiles(const std::vector<std::filesystem::path>& configFiles,
                                  const std::vector<std::filesystem::path>& stateFiles);

}  // namespace halyard::state
