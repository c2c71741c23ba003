// The refresh cycle: reads the monitors' sessions, checks in with the controller, renders and
// writes the three configuration files, makes each daemon take its configuration, and runs the
// monitor reset workflows. One cycle per schedule tick, on the scheduler thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bird/BirdConfigFilePermissionsService.hpp"
#include "bird/BirdRuntimeControlService.hpp"
#include "bird/LocRibIpResolver.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BgpSessionPayload.hpp"
#include "controller/CheckInApiService.hpp"
#include "controller/CheckInMapper.hpp"
#include "controller/IdentityService.hpp"
#include "host/CommandRunner.hpp"
#include "host/HostNameResolver.hpp"
#include "host/PrimaryIpv4Resolver.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "host/ServiceSupervisor.hpp"
#include "logging/Logger.hpp"
#include "render/TemplateRenderingService.hpp"
#include "reset/MonitorBootstrapResetService.hpp"
#include "reset/MonitorSessionResetService.hpp"
#include "state/ConfigFileWriter.hpp"
#include "state/FileWriteResult.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "state/RuntimeConfigTarget.hpp"

namespace halyard::reconcile {

// The orchestrator owns none of the services it works with: it keeps references, and one pointer,
// to objects that must outlive it. Between the steps travel three collections keyed by target: the
// hashes of the rendered texts, the results of writing them, and the hashes recorded as applied.
// The first two are vectors of pairs, which keep their order, and the third is a map for lookup by
// target.
class CollectorConfigurationOrchestrator {
public:
    // Per target, in the order BIRD_RIB_IN, BIRD_LG, BMP_COLLECTOR.
    using TargetHashes = std::vector<std::pair<state::RuntimeConfigTarget, std::string>>;
    using TargetWriteResults = std::vector<std::pair<state::RuntimeConfigTarget, state::FileWriteResult>>;
    using AppliedHashes = std::map<state::RuntimeConfigTarget, std::string>;

    // The arguments are kept by reference, so passing a temporary would leave a dangling member.
    // The host name resolver is the one optional collaborator, hence a pointer that may be null
    // and has to be checked before use.
    CollectorConfigurationOrchestrator(
        controller::CheckInApiService& checkInApiService, const controller::CheckInMapper& checkInMapper,
        const host::PrimaryIpv4Resolver& primaryIpv4Resolver, bird::LocRibIpResolver& locRibIpResolver,
        render::TemplateRenderingService& templateRenderingService, const state::ConfigFileWriter& configFileWriter,
        bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService,
        bird::BirdRuntimeControlService& birdRuntimeControlService,
        reset::MonitorSessionResetService& monitorSessionResetService,
        reset::MonitorBootstrapResetService& monitorBootstrapResetService,
        const state::RuntimeConfigAppliedState& runtimeConfigAppliedState,
        host::RestartAttemptThrottle& restartAttemptThrottle, host::ServiceSupervisor& serviceSupervisor,
        controller::IdentityService& identityService, const config::CollectorConfigurationProperties& properties,
        host::HostNameResolver* hostNameResolver = nullptr);
    // A copy would drive the same daemons through the same services and throttle. Declaring this
    // also keeps the compiler from generating a move constructor, so the object stays where it was
    // built.
    CollectorConfigurationOrchestrator(const CollectorConfigurationOrchestrator&) = delete;
    CollectorConfigurationOrchestrator& operator=(const CollectorConfigurationOrchestrator&) = delete;

    // One refresh cycle. A failed stage is logged and ends the cycle normally.
    void refreshConfigurations();

    // Lower-case hex SHA-256 of the UTF-8 bytes of a rendered text.
    static std::string sha256(std::string_view text);
    // Static, so the decision can draw on no member and the caller has to pass in all that
    // matters. The optional separates having no map of applied hashes from having a map with no
    // entry for this target.
    static bool shouldApplyRuntimeConfig(state::RuntimeConfigTarget target, const std::string& configHash,
                                         state::FileWriteResult writeResult,
                                         const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                                         bool runtimeConfigAppliedStateExists);

private:
    // Runs one named stage: its value, or nothing after the failure has been logged.
    template <typename Block>
    auto runRefreshStage(std::string_view stageDescription, Block&& block) {
        using Result = std::invoke_result_t<Block>;
        using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
        // Stays empty unless the block finishes, so an empty optional means that the stage failed.
        // An empty vector returned by a block still gives a filled optional and counts as success.
        std::optional<Value> value;
        try {
            // The branch is chosen at compile time because emplace(block()) would not compile for
            // a block that returns void.
            if constexpr (std::is_void_v<Result>) {
                block();
                // Stores a monostate, so callers test a stage without a value just as they test
                // one with a value.
                value.emplace();
            } else {
                // A block that itself returns an optional gives a nested one: the outer level
                // tells whether the stage ran through, the inner level is the block's own answer.
                value.emplace(block());
            }
        } catch (...) {
            // The handler takes exceptions of any type, and current_exception has to be called
            // while it is still active. Nothing is rethrown, so the caller must look at the
            // returned optional before it goes on.
            logStageFailure(stageDescription, std::current_exception());
        }
        return value;
    }
    // An exception_ptr gives access to its exception only by being rethrown, so reading the
    // message takes a rethrow and a catch.
    void logStageFailure(std::string_view stageDescription, const std::exception_ptr& error);

    std::vector<controller::BgpSessionPayload> collectBirdSessions();

    // Applying the written configurations to the daemons.
    void initializeRuntimeConfigAppliedStateIfMissing(const TargetHashes& runtimeConfigHashes,
                                                      const TargetWriteResults& runtimeConfigWriteResults);
    std::optional<AppliedHashes> readAppliedRuntimeConfigHashes();
    // Asked separately from the hashes, and both answers are handed to the handlers: state that
    // exists but gave no hashes can thus be told from state that is not there.
    bool runtimeConfigAppliedStateExists();
    void reconcileBirdConfigFilePermissions();
    // Like the two handlers below, it receives the hashes of the targets as one list but only a
    // single write result, the one for its own configuration.
    void handleBmpCollectorRuntime(state::FileWriteResult bmpCollectorResult, const TargetHashes& runtimeConfigHashes,
                                   const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                                   bool runtimeConfigAppliedStateExists);
    void handleBirdRuntime(state::FileWriteResult ribInResult, const TargetHashes& runtimeConfigHashes,
                           const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                           bool runtimeConfigAppliedStateExists);
    void handleBirdLgRuntime(state::FileWriteResult locRibResult, const TargetHashes& runtimeConfigHashes,
                             const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                             bool runtimeConfigAppliedStateExists);
    // The rib-in and loc-rib instances differ only in their values.
    struct BirdInstance {
        // Identifies the instance in the hash lists, which are keyed by target.
        state::RuntimeConfigTarget target;
        // Refers to a string held elsewhere, so a BirdInstance must not outlive that string.
        const std::string& serviceName;
        const char* serviceLabel;
        const char* failureLine;
        // Hands back a command result for the caller to judge, whereas loadConfiguration returns
        // nothing.
        std::function<host::CommandResult()> validateConfiguration;
        std::function<void()> loadConfiguration;
    };
    void handleBirdInstanceRuntime(const BirdInstance& instance, state::FileWriteResult writeResult,
                                   const TargetHashes& runtimeConfigHashes,
                                   const std::optional<AppliedHashes>& appliedRuntimeConfigHashes,
                                   bool runtimeConfigAppliedStateExists);
    // Takes the check and the load as callables, so the same method serves both BIRD instances
    // with their own commands.
    bool loadBirdConfigurationIfValid(const std::string& serviceLabel,
                                      const std::function<host::CommandResult()>& validateConfiguration,
                                      const std::function<void()>& loadConfiguration);
    bool startServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel);
    bool restartServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel);
    // Has the parameters of the start and restart methods above plus the flag that tells the two
    // apart.
    bool attemptServiceIfAllowed(const std::string& serviceName, const std::string& serviceLabel, bool restart);
    void markRuntimeConfigApplied(state::RuntimeConfigTarget target, const std::string& configHash);
    void stopCollectorRuntimeServices(bool agentEnabled, bool collectorEnabled);
    void stopService(const std::string& serviceName, const std::string& serviceLabel);

    // Members are initialised in the order of their declaration, which follows the order of the
    // constructor's parameters. Keep the two in step when adding a service.
    controller::CheckInApiService& checkInApiService_;
    const controller::CheckInMapper& checkInMapper_;
    const host::PrimaryIpv4Resolver& primaryIpv4Resolver_;
    bird::LocRibIpResolver& locRibIpResolver_;
    render::TemplateRenderingService& templateRenderingService_;
    const state::ConfigFileWriter& configFileWriter_;
    bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService_;
    bird::BirdRuntimeControlService& birdRuntimeControlService_;
    reset::MonitorSessionResetService& monitorSessionResetService_;
    reset::MonitorBootstrapResetService& monitorBootstrapResetService_;
    // Held as const, so only const methods of the applied state can be called through it.
    const state::RuntimeConfigAppliedState& runtimeConfigAppliedState_;
    host::RestartAttemptThrottle& restartAttemptThrottle_;
    host::ServiceSupervisor& serviceSupervisor_;
    controller::IdentityService& identityService_;
    const config::CollectorConfigurationProperties& properties_;
    // The host-name answers of a cycle, dropped when it ends; none given, nothing is kept.
    host::HostNameResolver* hostNameResolver_;
    logging::Logger log_{"halyard.reconcile.CollectorConfigurationOrchestrator"};
};

}  // namespace halyard::reconcile
