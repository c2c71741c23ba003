// Runs one host command from an argument vector and reports how it ended.
#pragma once

#include <string>
#include <vector>

namespace halyard::host {

struct CommandResult {
    int exitCode = 0;
    std::string stdoutText;
    std::string stderrText;
    bool operator==(const CommandResult&) const = default;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::vector<std::string>& command) = 0;
};

}  // namespace halyard::host
