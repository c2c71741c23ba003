/*
 * Answers commands from a list of matcher and handler pairs, comparing against the arguments
 * joined by blanks.
 */
#include "support/ScriptedCommandRunner.hpp"

#include "common/Text.hpp"

namespace halyard::testing {

void ScriptedCommandRunner::onContains(const std::string& fragment, host::CommandResult result) {
    // Because the match runs on the joined text, a fragment may span several arguments: "b c"
    // matches the command {"a", "b", "c"}.
    on([fragment](const auto& command) { return common::join(command, " ").find(fragment) != std::string::npos; },
       [result](const auto&) { return result; });
}

void ScriptedCommandRunner::onContainsThrow(const std::string& fragment, std::exception_ptr error) {
    on([fragment](const auto& command) { return common::join(command, " ").find(fragment) != std::string::npos; },
       [error](const auto&) -> host::CommandResult { std::rethrow_exception(error); });
}

void ScriptedCommandRunner::onExact(const std::string& command, host::CommandResult result) {
    on([command](const auto& argv) { return common::join(argv, " ") == command; },
       [result](const auto&) { return result; });
}

host::CommandResult ScriptedCommandRunner::run(const std::vector<std::string>& command) {
    // Recorded before any handler runs, so a call whose handler throws still shows up in calls().
    calls_.push_back(command);
    // The first match wins, and on() inserts at the front, so the newest rule is tried first.
    for (const auto& [matches, handler] : handlers_) {
        if (matches(command)) {
            return handler(command);
        }
    }
    return {0, "", ""};
}

std::vector<std::string> ScriptedCommandRunner::joinedCalls() const {
    std::vector<std::string> out;
    for (const auto& call : calls_)
        out.push_back(common::join(call, " "));
    return out;
}

}  // namespace halyard::testing
