/*
 * Turns service operations into init-system command lines and judges them by exit code. Each
 * operation settles the init system through resolveInitSystem(), lets commandFor() build the
 * argument vector and hands that to the command runner. start(), stop() and restart() share
 * runOrFail(), which throws IllegalStateError on a non-zero exit, while isActive() reports such an
 * exit as false.
 */
#include "host/HostServiceSupervisor.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::host {

using config::InitSystemType;

// Only references to the properties and the runner are kept, so both must outlive this object; the
// root path is owned.
HostServiceSupervisor::HostServiceSupervisor(const config::CollectorConfigurationProperties& properties,
                                             CommandRunner& commandRunner, std::filesystem::path fileSystemRoot)
    : properties_(properties), commandRunner_(commandRunner), fileSystemRoot_(std::move(fileSystemRoot)) {}

// Under runit, with exit code 0, a status of "run: web: (pid 42) 9s" gives true and "down: web:
// 3s" gives false.
bool HostServiceSupervisor::isActive(const std::string& serviceName) {
    // Held in a local because it is needed twice: the command and the reading of its output must
    // refer to the same init system.
    const auto initSystem = resolveInitSystem();
    const auto result = commandRunner_.run(commandFor(initSystem, Operation::IS_ACTIVE, serviceName));
    if (result.exitCode != 0) {
        return false;
    }
    // sv exits 0 for a service that is down too; only its status text tells.
    return initSystem != InitSystemType::RUNIT || common::startsWith(common::trim(result.stdoutText), "run:");
}

void HostServiceSupervisor::start(const std::string& serviceName) {
    runOrFail(Operation::START, serviceName);
}

void HostServiceSupervisor::stop(const std::string& serviceName) {
    runOrFail(Operation::STOP, serviceName);
}

void HostServiceSupervisor::restart(const std::string& serviceName) {
    runOrFail(Operation::RESTART, serviceName);
}

void HostServiceSupervisor::runOrFail(Operation operation, const std::string& serviceName) {
    const auto result = commandRunner_.run(commandFor(resolveInitSystem(), operation, serviceName));
    if (result.exitCode == 0) {
        return;
    }
    // Names the operation that was asked for, not the command that ran: a failed start under
    // OpenRC reads "Failed to start" although commandFor() issued a restart.
    const char* verb = operation == Operation::START ? "start" : operation == Operation::STOP ? "stop" : "restart";
    throw common::IllegalStateError(std::string("Failed to ") + verb + " service " + serviceName + ": exit=" +
                                    std::to_string(result.exitCode) + " stderr=" + common::trimmed(result.stderrText));
}

// An explicit setting wins without any probing. Under AUTO the checks run in a fixed order,
// systemd before OpenRC, and runit is the fallback, chosen without a check of its own.
InitSystemType HostServiceSupervisor::resolveInitSystem() const {
    const auto configured = properties_.supervisor.type;
    if (configured != InitSystemType::AUTO) {
        return configured;
    }
    // A directory that cannot be examined counts as absent.
    const auto present = [this](const char* relative) {
        std::error_code error;
        return std::filesystem::exists(fileSystemRoot_ / relative, error);
    };
    // The probed paths have no leading slash because appending an absolute path with `/` would
    // discard fileSystemRoot_.
    if (present("run/systemd/system")) {
        return InitSystemType::SYSTEMD;
    }
    // The tool on PATH also counts, so OpenRC is recognised when its run directory is absent.
    if (present("run/openrc") || commandExists("rc-service")) {
        return InitSystemType::OPENRC;
    }
    return InitSystemType::RUNIT;
}

bool HostServiceSupervisor::commandExists(const std::string& commandName) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    for (const auto& entry : common::split(path, ':')) {
        // Without this skip an empty PATH entry would probe "/rc-service" in the root directory.
        if (common::isBlank(entry)) {
            continue;
        }
        // The execute-permission test alone, as the tool would be run: no regular-file test.
        if (::access((entry + "/" + commandName).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> HostServiceSupervisor::commandFor(InitSystemType initSystem, Operation operation,
                                                           const std::string& serviceName) {
    switch (initSystem) {
        case InitSystemType::SYSTEMD:
            switch (operation) {
                case Operation::IS_ACTIVE:
                    return {"systemctl", "is-active", "--quiet", serviceName};
                case Operation::START:
                    return {"systemctl", "start", serviceName};
                case Operation::STOP:
                    return {"systemctl", "stop", serviceName};
                case Operation::RESTART:
                    return {"systemctl", "restart", serviceName};
            }
            break;
        case InitSystemType::OPENRC:
            switch (operation) {
                case Operation::IS_ACTIVE:
                    return {"rc-service", serviceName, "status"};
                // Under OpenRC a start is a restart: `start` does nothing for a service that OpenRC
                // still marks as started after its daemon died.
                case Operation::START:
                case Operation::RESTART:
                    return {"rc-service", serviceName, "restart"};
                case Operation::STOP:
                    return {"rc-service", serviceName, "stop"};
            }
            break;
        case InitSystemType::RUNIT:
            switch (operation) {
                case Operation::IS_ACTIVE:
                    return {"sv", "status", serviceName};
                case Operation::START:
                    return {"sv", "start", serviceName};
                case Operation::STOP:
                    return {"sv", "stop", serviceName};
                case Operation::RESTART:
                    return {"sv", "restart", serviceName};
            }
            break;
        case InitSystemType::AUTO:
            break;
    }
    // Each operation listed above returns from its inner switch, so among the declared init
    // systems only AUTO gets here; resolveInitSystem() replaces it before the callers in this
    // class dispatch.
    throw common::IllegalStateError("AUTO must be resolved before command dispatch");
}

}  // namespace halyard::host
