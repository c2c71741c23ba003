// Runs one host command from an argument vector and reports how it ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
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
    // Takes standard output while it is read: called with the raw bytes read and not yet taken,
    // in order, it returns how many of them, from the front, it has taken. What it never takes
    // is the result's stdoutText, decoded as usual.
    using OutputReader = std::function<std::size_t(std::string_view unread)>;

    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::vector<std::string>& command) = 0;
    // Runs `command` as run() does, handing its standard output to `reader`. This form hands the
    // whole output over once the command has ended; a runner that reads pipes hands it over as it
    // arrives.
    virtual CommandResult run(const std::vector<std::string>& command, const OutputReader& reader);
};

}  // namespace halyard::host
