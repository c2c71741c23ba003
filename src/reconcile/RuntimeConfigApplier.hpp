// The daemons' side of a refresh cycle: makes the BMP collector and the BIRD instances run the
// configurations the cycle has just written, keeps the record of what each one took, and stops
// them when the controller reports the agent or the collector as disabled. Nothing here fails
// towards the cycle: each step catches, logs and goes on, so one daemon's trouble never keeps the
// others from being handled.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bird/BirdConfigFilePermissionsService.hpp"
#include "bird/BirdRuntimeControlService.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "host/CommandRunner.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "host/ServiceSupervisor.hpp"
#include "logging/Logger.hpp"
#include "render/RenderedConfigs.hpp"
#include "reset/MonitorSessionResetService.hpp"
#include "state/FileWriteResult.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "state/RuntimeConfigTarget.hpp"

namespace halyard::reconcile {

// One value for each daemon whose configuration is tracked.
template <typename T>
struct RuntimeConfigTargets {
    T birdRibIn;     // BIRD_RIB_IN
    T birdLg;        // BIRD_LG, also when the loc-rib instance is not managed
    T bmpCollector;  // BMP_COLLECTOR
};

class RuntimeConfigApplier {
public:
    using WriteResults = RuntimeConfigTargets<state::FileWriteResult>;
    // The hashes last recorded as applied, by target.
    using AppliedHashes = std::map<state::RuntimeConfigTarget, std::string>;

    // Writes through the log of the cycle it serves, whose lines these are.
    RuntimeConfigApplier(bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService,
                         bird::BirdRuntimeControlService& birdRuntimeControlService,
                         reset::MonitorSessionResetService& monitorSessionResetService,
                         state::RuntimeConfigAppliedState& runtimeConfigAppliedState,
                         host::RestartAttemptThrottle& restartAttemptThrottle,
                         host::ServiceSupervisor& serviceSupervisor,
                         const config::CollectorConfigurationProperties& properties, const logging::Logger& log);
    RuntimeConfigApplier(const RuntimeConfigApplier&) = delete;
    RuntimeConfigApplier& operator=(const RuntimeConfigApplier&) = delete;

    // After the three files were written with `writeResults`: seeds and reads the applied-config
    // state, repairs the BIRD files, then starts, restarts or reconfigures each daemon as due.
    void apply(const render::RenderedConfigs& rendered, const WriteResults& writeResults);

    // Empties the monitor state files, then stops every service, each stop failing on its own.
    void stopCollectorRuntimeServices(bool agentEnabled, bool collectorEnabled);

    // Lower-case hex SHA-256 of the UTF-8 bytes of a rendered text.
    static std::string sha256(std::string_view text);
    static bool shouldApplyRuntimeConfig(state::RuntimeConfigTarget target, const std::string& configHash,
                                         state::FileWriteResult writeResult,
                                         const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                                         bool runtimeConfigAppliedStateExists);

private:
    // One target as this cycle handles it: the hash of its rendered text and whether it must be
    // applied although its daemon is running.
    struct TargetConfig {
        state::RuntimeConfigTarget target;
        std::string configHash;
        bool apply = false;
    };
    // The rib-in and loc-rib instances differ only in their values.
    struct BirdInstance {
        const std::string& serviceName;
        const char* serviceLabel;
        const char* failureLine;
        std::function<host::CommandResult()> validateConfiguration;
        std::function<void()> loadConfiguration;
    };

    void initializeRuntimeConfigAppliedStateIfMissing(const RuntimeConfigTargets<std::string>& runtimeConfigHashes,
                                                      const WriteResults& runtimeConfigWriteResults);
    std::optional<AppliedHashes> readAppliedRuntimeConfigHashes();
    bool runtimeConfigAppliedStateExists();
    void reconcileBirdConfigFilePermissions();
    void handleBmpCollectorRuntime(const TargetConfig& config);
    void handleBirdRuntime(const TargetConfig& config);
    void handleBirdLgRuntime(const TargetConfig& config);
    void handleBirdInstanceRuntime(const BirdInstance& instance, const TargetConfig& config);
    bool loadBirdConfigurationIfValid(const std::string& serviceLabel,
                                      const std::function<host::CommandResult()>& validateConfiguration,
                                      const std::function<void()>& loadConfiguration);
    bool startServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel);
    bool restartServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel);
    bool attemptServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel, bool restart);
    void markRuntimeConfigApplied(state::RuntimeConfigTarget target, const std::string& configHash);
    void stopService(const std::string& serviceName, const std::string& serviceLabel);

    bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService_;
    bird::BirdRuntimeControlService& birdRuntimeControlService_;
    reset::MonitorSessionResetService& monitorSessionResetService_;
    state::RuntimeConfigAppliedState& runtimeConfigAppliedState_;
    host::RestartAttemptThrottle& restartAttemptThrottle_;
    host::ServiceSupervisor& serviceSupervisor_;
    const config::CollectorConfigurationProperties& properties_;
    const logging::Logger& log_;
};

}  // namespace halyard::reconcile
