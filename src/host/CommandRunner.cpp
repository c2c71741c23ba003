/*
 * Builds the reader form on run(command), capping the reader's count: 12 reported for 10 bytes
 * just empties stdoutText.
 */
#include "host/CommandRunner.hpp"

#include <algorithm>

namespace halyard::host {

CommandResult CommandRunner::run(const std::vector<std::string>& command, const OutputReader& reader) {
    auto result = run(command);
    const std::size_t taken = std::min(reader(result.stdoutText), result.stdoutText.size());
    result.stdoutText.erase(0, taken);
    return result;
}

}  // namespace halyard::host
