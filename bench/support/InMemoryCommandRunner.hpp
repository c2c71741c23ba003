// A CommandRunner that answers from memory, so that a benchmark measures Halyard's own work and
// not the programs it runs. Records nothing but how many commands found no answer.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/CommandRunner.hpp"

namespace halyard::bench {

class InMemoryCommandRunner final : public host::CommandRunner {
public:
    // Answers every command whose arguments joined by blanks contain `fragment`; the first
    // fragment given that matches wins.
    void answer(std::string fragment, host::CommandResult result);

    // A command without an answer exits with 127, as a missing program would.
    host::CommandResult run(const std::vector<std::string>& command) override;

    std::size_t unansweredCommands() const { return unanswered_; }
    const std::string& lastUnanswered() const { return lastUnanswered_; }

private:
    std::vector<std::pair<std::string, host::CommandResult>> answers_;
    std::size_t unanswered_ = 0;
    std::string lastUnanswered_;
};

}  // namespace halyard::bench
