// A temporary file that becomes a target file as a whole or not at all.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/UniqueFd.hpp"

namespace halyard::state {

// Created exclusively under an unpredictable name, written, flushed to the device and then moved
// over its target by commit(). Until it is committed the destructor deletes it, so no failure
// leaves a copy behind: configuration files hold BGP passwords and the Basic value.
class AtomicFile {
public:
    // How commit() puts the file in place; it must move `source` away (or fail).
    using Mover = std::function<void(const std::filesystem::path& source, const std::filesystem::path& target)>;

    // Creates "<directory>/<namePrefix><random unsigned 64-bit number>.tmp" with O_EXCL and mode
    // 0600 (less the umask), drawing a new number while the name is taken. IoError on failure.
    AtomicFile(const std::filesystem::path& directory, std::string_view namePrefix);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Whether `fileName` is a name the constructor makes for `namePrefix`: the prefix, an
    // unsigned 64-bit number in decimal as std::to_string writes it, and ".tmp".
    static bool isTemporaryFileName(std::string_view fileName, std::string_view namePrefix);

    // Writes the whole of `content`, flushes it to the device and closes the file.
    void write(std::string_view content);

    // Moves the file over `target` through `move`, then flushes the target's directory, so that
    // after a power loss the target holds either the old or the new content, never a torn one.
    void commit(const std::filesystem::path& target, const Mover& move);

private:
    std::filesystem::path path_;
    common::UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace halyard::state
