#include "host/CommandRunner.hpp"

#include <algorithm>

namespace halyard::host {

CommandResult CommandRunner::run(const std::vector<std::string>& command, const OutputReader& reader) {
    auto result = run(command);
    const std::size_t taken = std::min(reader(result.stdoutText), result.stdoutText.size());
    result.stdoutText.erase(0, taken);
    return result;
}

std::string CommandResult::toString() const {
    return "CommandResult(exitCode=" + std::to_string(exitCode) + ", stdout=" + stdoutText + ", stderr=" + stderrText +
           ")";
}

}  // namespace halyard::host

std::size_t std::hash<halyard::host::CommandResult>::operator()(
    const halyard::host::CommandResult& result) const noexcept {
    std::size_t seed = std::hash<int>{}(result.exitCode);
    for (const auto& text : {std::cref(result.stdoutText), std::cref(result.stderrText)}) {
        seed = seed * 31 + std::hash<std::string>{}(text.get());
    }
    return seed;
}
