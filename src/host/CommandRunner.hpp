// Runs one host command from an argument vector and reports how it ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace halyard::host {

struct CommandResult {
    int exitCode = 0;
    std::string stdoutText;
    std::string stderrText;
    bool operator==(const CommandResult&) const = default;
    // "CommandResult(exitCode=0, stdout=..., stderr=...)".
    std::string toString() const;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::vector<std::string>& command) = 0;
};

}  // namespace halyard::host

template <>
struct std::hash<halyard::host::CommandResult> {
    std::size_t operator()(const halyard::host::CommandResult& result) const noexcept;
};
