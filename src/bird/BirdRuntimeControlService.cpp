/*
 * Builds birdc command lines and runs them through the command runner, against the BIRD instance
 * whose socket path each call picks from the settings. Loading, restarting and the plain protocol
 * query treat a non-zero exit code as an exception, while the configuration checks hand the result
 * back for the caller to judge. Session collection feeds the output to the listing parser while
 * the command runs, and turns every failure into a log entry and an empty list.
 */
#include "bird/BirdRuntimeControlService.hpp"

#include <exception>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::bird {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

BirdRuntimeControlService::BirdRuntimeControlService(const config::CollectorConfigurationProperties& properties,
                                                     host::CommandRunner& commandRunner,
                                                     const BirdProtocolSessionParser& birdProtocolSessionParser)
    : properties_(properties), commandRunner_(commandRunner), birdProtocolSessionParser_(birdProtocolSessionParser) {}

// Returns the whole listing as one string, unlike collectSessions, and lets a failure reach the
// caller.
std::string BirdRuntimeControlService::queryProtocols() {
    return runRequiredCommand(command("show protocols all", {}, properties_.bird.socketPath, true)).stdoutText;
}

std::vector<controller::BgpSessionPayload> BirdRuntimeControlService::collectSessions() {
    try {
        // The listing is read a few blocks at a time as birdc prints it, not held whole: at a
        // large fleet it runs to a hundred megabytes. A failed command's details are then what
        // was left unread, the listing's last block or birdc's message.
        BirdProtocolSessionParser::ListingReader listing(birdProtocolSessionParser_);
        const auto listCommand = command("show protocols all", {}, properties_.bird.socketPath, true);
        // The callback's return value is the number of bytes the parser has taken from the front,
        // so the text left in the result is the part that finish still has to read.
        const auto result =
            commandRunner_.run(listCommand, [&](std::string_view unread) { return listing.read(unread); });
        // The exit code is checked before finish, so sessions already parsed from a command that
        // then failed are dropped, not returned as a partial list.
        requireSuccess(listCommand, result);
        return listing.finish(result.stdoutText);
    } catch (...) {
        // An empty list can thus mean a failure as well as no sessions; only this log entry tells
        // them apart.
        log_.error(std::current_exception(), "Failed to collect BGP sessions from local BIRD runtime");
        return {};
    }
}

void BirdRuntimeControlService::restartProtocol(const std::string& protocolName) {
    runRequiredCommand(command("restart", {protocolName}, properties_.bird.socketPath, false));
}

host::CommandResult BirdRuntimeControlService::validateConfiguration() {
    return validateConfiguration(properties_.bird.socketPath);
}

void BirdRuntimeControlService::loadConfiguration() {
    loadConfiguration(properties_.bird.socketPath);
}

host::CommandResult BirdRuntimeControlService::validateLgConfiguration() {
    return validateConfiguration(properties_.bird.lgSocketPath);
}

void BirdRuntimeControlService::loadLgConfiguration() {
    loadConfiguration(properties_.bird.lgSocketPath);
}

// A rejected configuration comes back as a non-zero exitCode, not as an exception, so callers must
// look at the result.
host::CommandResult BirdRuntimeControlService::validateConfiguration(const std::string& socketPath) {
    return runOptionalCommand(command("configure check", {}, socketPath, false));
}

void BirdRuntimeControlService::loadConfiguration(const std::string& socketPath) {
    runRequiredCommand(command("configure", {}, socketPath, false));
}

// Puts the options before the operation's words: "restart" with argument "customer_router_7_v4"
// and socket "/run/b.ctl" gives birdc's path, "-s", "/run/b.ctl", "restart",
// "customer_router_7_v4".
std::vector<std::string> BirdRuntimeControlService::command(std::string_view operation,
                                                            const std::vector<std::string>& arguments,
                                                            const std::string& socketPath, bool restricted) const {
    std::vector<std::string> vector{properties_.bird.birdcPath};
    if (restricted) {
        // birdc's restricted mode, which refuses commands that would change the daemon; the
        // restart and configure calls must therefore pass false.
        vector.emplace_back("-r");
    }
    // A blank socket setting leaves birdc to its own default socket.
    if (!common::isBlank(socketPath)) {
        vector.emplace_back("-s");
        vector.push_back(socketPath);
    }
    std::size_t pos = 0;
    // Each word becomes its own element, so "show protocols all" adds three.
    while (pos < operation.size()) {
        while (pos < operation.size() && isAsciiSpace(operation[pos])) {
            ++pos;
        }
        std::size_t wordStart = pos;
        while (pos < operation.size() && !isAsciiSpace(operation[pos])) {
            ++pos;
        }
        if (pos > wordStart) {
            vector.emplace_back(operation.substr(wordStart, pos - wordStart));
        }
    }
    for (const auto& argument : arguments) {
        // Arguments are not split like the operation: one with inner spaces stays a single
        // element, and a blank one is left out.
        if (!common::isBlank(argument)) {
            vector.push_back(argument);
        }
    }
    return vector;
}

host::CommandResult BirdRuntimeControlService::runRequiredCommand(const std::vector<std::string>& command) {
    host::CommandResult result = commandRunner_.run(command);
    requireSuccess(command, result);
    return result;
}

void BirdRuntimeControlService::requireSuccess(const std::vector<std::string>& command,
                                               const host::CommandResult& result) {
    if (result.exitCode != 0) {
        std::string details =
            common::trimmed(common::isBlank(result.stderrText) ? result.stdoutText : result.stderrText);
        throw common::IllegalStateError("Command failed: " + common::join(command, " ") +
                                        " (exit=" + std::to_string(result.exitCode) + ") details=" + details);
    }
}

host::CommandResult BirdRuntimeControlService::runOptionalCommand(const std::vector<std::string>& command) {
    return commandRunner_.run(command);
}

}  // namespace halyard::bird
