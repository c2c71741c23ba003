#include "state/ConfigFileWriter.hpp"

#include "common/Errors.hpp"
#include "common/FileReading.hpp"
#include "common/Text.hpp"
#include "state/AtomicFile.hpp"
#include "state/AtomicStateFileWriter.hpp"
#include "state/FileOperations.hpp"

namespace halyard::state {

namespace {
// A rendered configuration for thousands of monitors runs to a few megabytes; a file far larger
// than that (a sparse or padded one) is refused before it is read for the comparison.
constexpr std::size_t kConfigFileMaxBytes = 64 * common::kMebibyte;
}  // namespace

std::string ConfigFileWriter::ensureTrailingNewline(std::string_view content) {
    std::string text(content);
    if (!common::endsWith(text, "\n")) {
        text += '\n';
    }
    return text;
}

FileWriteResult ConfigFileWriter::writeIfDifferent(const std::filesystem::path& path, std::string_view content) {
    const std::string text = ensureTrailingNewline(content);
    // The next cycle would fail to read such a file back, so it is never written.
    if (!common::isValidUtf8(text)) {
        throw common::InvalidArgumentError("Configuration content for " + path.string() + " is not valid UTF-8");
    }
    // The comparison only spares a needless write. A target that cannot be compared can never
    // equal the text, and failing on it would stop every later cycle at this file: the BIRD user,
    // who owns the directory, could otherwise wedge the whole refresh with a FIFO or a link.
    auto current = common::readRegularFile(path, kConfigFileMaxBytes, "Failed to read ");
    if (current.outcome == common::CappedRead::Outcome::CONTENT && !common::isValidUtf8(current.content)) {
        current.outcome = common::CappedRead::Outcome::REFUSED;
        current.reason = "content is not valid UTF-8";
    }
    if (current.outcome == common::CappedRead::Outcome::REFUSED) {
        log_.warn("Replacing {} without comparing it with the new configuration: {}", path.string(), current.reason);
    } else if (current.outcome == common::CappedRead::Outcome::CONTENT && current.content == text) {
        return FileWriteResult::UNCHANGED;
    }
    if (path.has_parent_path()) {
        common::createDirectories(path.parent_path(), kConfigDirectoryMode);
    }
    AtomicFile temp(temporaryDirectoryFor(path), path.filename().string());
    temp.write(text);
    temp.commit(path, [](const std::filesystem::path& source, const std::filesystem::path& target) {
        moveStateFile(source, target);
    });
    return current.outcome == common::CappedRead::Outcome::MISSING ? FileWriteResult::CREATED
                                                                   : FileWriteResult::UPDATED;
}

}  // namespace halyard::state
