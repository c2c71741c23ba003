// The only place where Halyard talks to the two BIRD daemons at run time: `birdc` against a
// daemon's control socket, through the host command runner. Every argument vector is built here,
// and each operation decides whether a non-zero exit status is an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bird/BirdProtocolSessionParser.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BgpSessionPayload.hpp"
#include "host/CommandRunner.hpp"
#include "logging/Logger.hpp"

namespace halyard::bird {

class BirdRuntimeControlService {
public:
    BirdRuntimeControlService(const config::CollectorConfigurationProperties& properties,
                              host::CommandRunner& commandRunner,
                              const BirdProtocolSessionParser& birdProtocolSessionParser);

    // "show protocols all" on the rib-in socket in restricted mode; its standard output.
    std::string queryProtocols();
    // The monitors' sessions from the rib-in listing. Never fails: a failure is logged and gives
    // an empty list.
    std::vector<controller::BgpSessionPayload> collectSessions();
    // "restart <protocolName>" on the rib-in socket.
    void restartProtocol(const std::string& protocolName);
    // "configure check" on the rib-in socket; the result whatever the exit status.
    host::CommandResult validateConfiguration();
    // "configure" on the rib-in socket.
    void loadConfiguration();
    // The same two on the loc-rib socket.
    host::CommandResult validateLgConfiguration();
    void loadLgConfiguration();

private:
    // Raises the failure of a command that must succeed: "Command failed: " + the command + the
    // exit status + the details (standard error, or standard output when that is blank).
    static void requireSuccess(const std::vector<std::string>& command, const host::CommandResult& result);
    std::vector<std::string> command(std::string_view operation, const std::vector<std::string>& arguments,
                                     const std::string& socketPath, bool restricted) const;
    host::CommandResult runRequiredCommand(const std::vector<std::string>& command);
    host::CommandResult runOptionalCommand(const std::vector<std::string>& command);
    host::CommandResult validateConfiguration(const std::string& socketPath);
    void loadConfiguration(const std::string& socketPath);

    const config::CollectorConfigurationProperties& properties_;
    host::CommandRunner& commandRunner_;
    const BirdProtocolSessionParser& birdProtocolSessionParser_;
    logging::Logger log_{"halyard.bird.BirdRuntimeControlService"};
};

}  // namespace halyard::bird
