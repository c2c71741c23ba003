// What ConfigFileWriter::writeIfDifferent did with a file.
#pragma once

#include <string_view>

namespace halyard::state {

enum class FileWriteResult {
    CREATED,    // the target did not exist and was written
    UPDATED,    // the target held other content and was replaced
    UNCHANGED,  // the target already held exactly the text; nothing was touched
};

// The constant name ("UNCHANGED"), as log lines write it.
std::string_view toName(FileWriteResult result);

}  // namespace halyard::state
