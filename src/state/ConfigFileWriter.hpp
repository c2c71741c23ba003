#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "logging/Logger.hpp"
#include "state/FileWriteResult.hpp"

namespace halyard::state {

// Writes a rendered configuration file only when its content changed, and says what it did: the
// answer decides whether a daemon must take the file again. Keeps nothing between calls.
class ConfigFileWriter {
public:
    // The text written is `content` with one "\n" appended unless it already ends with one. An
    // existing target (followed through symbolic links) is read as strict UTF-8 and compared;
    // equal text gives UNCHANGED and touches nothing. Otherwise the missing parent directories are
    // made and the text goes to "<name><random number>.tmp" in the target's directory (the
    // system's temporary directory for a bare name), is flushed to the device and moved over the
    // target, which so ends up a regular file with mode 0600 and the process's owner.
    //
    // A target that cannot be compared because it is not a regular file (a FIFO, a device, a link
    // to one; never opened), is larger than 64 MiB or is not valid UTF-8 can never hold the text:
    // it is replaced the same way (the move replaces a link or FIFO itself, never writing through
    // it) after one warning, and gives UPDATED. A target that cannot be looked at or read (no
    // permission) or is a directory raises IoError, as does any failure of the write; the
    // temporary file is then deleted and the target keeps its old content. Content that is not
    // valid UTF-8 is refused with InvalidArgumentError before anything is read or made.
    FileWriteResult writeIfDifferent(const std::filesystem::path& path, std::string_view content);

private:
    static std::string ensureTrailingNewline(std::string_view content);

    logging::Logger log_{"halyard.state.ConfigFileWriter"};
};

}  // namespace halyard::state
