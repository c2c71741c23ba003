// Creating directories with a fixed mode, whatever the process's umask.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace halyard::common {

// Creates `directory` and its missing ancestors with `mode` (less the umask, and never with write
// permission for group or others); existing ones are left as they are. A failure raises IoError
// "<what> <directory>: <reason>".
void createDirectories(const std::filesystem::path& directory, mode_t mode,
                       std::string_view what = "Failed to create directory");

}  // namespace halyard::common
