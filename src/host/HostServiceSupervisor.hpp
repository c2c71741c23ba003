// Drives host services through the host's init system (systemd, OpenRC or runit), one tool
// command per operation, run through the command runner.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/CollectorConfigurationProperties.hpp"
#include "host/CommandRunner.hpp"
#include "host/ServiceSupervisor.hpp"

namespace halyard::host {

class HostServiceSupervisor final : public ServiceSupervisor {
public:
    // `fileSystemRoot` is where the detection directories "/run/systemd/system" and "/run/openrc"
    // are looked up; only tests pass another root.
    HostServiceSupervisor(const config::CollectorConfigurationProperties& properties, CommandRunner& commandRunner,
                          std::filesystem::path fileSystemRoot = "/");

    bool isActive(const std::string& serviceName) override;
    void start(const std::string& serviceName) override;
    void stop(const std::string& serviceName) override;
    void restart(const std::string& serviceName) override;

private:
    enum class Operation { IS_ACTIVE, START, STOP, RESTART };

    // The configured init system, or the detected one under AUTO; settled anew at every call.
    config::InitSystemType resolveInitSystem() const;
    // Whether an executable named `commandName` is found on PATH.
    static bool commandExists(const std::string& commandName);
    static std::vector<std::string> commandFor(config::InitSystemType initSystem, Operation operation,
                                               const std::string& serviceName);
    void runOrFail(Operation operation, const std::string& serviceName);

    const config::CollectorConfigurationProperties& properties_;
    CommandRunner& commandRunner_;
    std::filesystem::path fileSystemRoot_;
};

}  // namespace halyard::host
