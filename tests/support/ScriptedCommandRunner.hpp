// A CommandRunner that answers from a script and records every argument vector it was given.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "host/CommandRunner.hpp"

namespace halyard::testing {

class ScriptedCommandRunner final : public host::CommandRunner {
public:
    using Handler = std::function<host::CommandResult(const std::vector<std::string>&)>;

    // Answers every command this handler is asked about; later calls win over earlier ones.
    void on(std::function<bool(const std::vector<std::string>&)> matches, Handler handler) {
        handlers_.insert(handlers_.begin(), {std::move(matches), std::move(handler)});
    }
    // Answers the command whose arguments joined by blanks contain `fragment`.
    void onContains(const std::string& fragment, host::CommandResult result);
    void onContainsThrow(const std::string& fragment, std::exception_ptr error);
    // Answers exactly the command whose arguments joined by blanks are `command`.
    void onExact(const std::string& command, host::CommandResult result);

    host::CommandResult run(const std::vector<std::string>& command) override;

    const std::vector<std::vector<std::string>>& calls() const { return calls_; }
    // The recorded calls as blank-joined texts.
    std::vector<std::string> joinedCalls() const;
    void clearCalls() { calls_.clear(); }

private:
    std::vector<std::pair<std::function<bool(const std::vector<std::string>&)>, Handler>> handlers_;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace halyard::testing
