/*
 * Joins a command's arguments with blanks and returns the first stored answer whose fragment
 * occurs in that text, so a narrow fragment must be added before a broader one that also matches.
 */
#include "bench/support/InMemoryCommandRunner.hpp"

namespace halyard::bench {

void InMemoryCommandRunner::answer(std::string fragment, host::CommandResult result) {
    answers_.emplace_back(std::move(fragment), std::move(result));
}

host::CommandResult InMemoryCommandRunner::run(const std::vector<std::string>& command) {
    std::string joined;
    for (const auto& argument : command) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += argument;
    }
    // A fragment may span arguments: "show protocols" matches {"birdc", "show", "protocols"}.
    for (const auto& [fragment, result] : answers_) {
        if (joined.find(fragment) != std::string::npos) {
            return result;
        }
    }
    ++unanswered_;
    lastUnanswered_ = joined;
    return {127, "", "no answer for: " + joined};
}

}  // namespace halyard::bench
