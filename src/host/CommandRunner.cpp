/*
 * Renders a command result as text and hashes the same three fields that its equality compares, so
 * equal results hash alike.
 */
#include "host/CommandRunner.hpp"

namespace halyard::host {

std::string CommandResult::toString() const {
    return "CommandResult(exitCode=" + std::to_string(exitCode) + ", stdout=" + stdoutText + ", stderr=" + stderrText +
           ")";
}

}  // namespace halyard::host

std::size_t std::hash<halyard::host::CommandResult>::operator()(
    const halyard::host::CommandResult& result) const noexcept {
    std::size_t seed = std::hash<int>{}(result.exitCode);
    // std::cref keeps the initializer list from copying both strings.
    for (const auto& text : {std::cref(result.stdoutText), std::cref(result.stderrText)}) {
        seed = seed * 31 + std::hash<std::string>{}(text.get());
    }
    return seed;
}
