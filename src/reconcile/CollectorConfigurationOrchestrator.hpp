// The refresh cycle: reads the monitors' sessions, checks in with the controller, renders and
// writes the three configuration files, hands them to the daemons (RuntimeConfigApplier), and
// runs the monitor reset workflows. One cycle per schedule tick, on the scheduler thread.
#pragma once

#include <cstdint>
#include <exception>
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
#include "controller/CollectorConfigurationSnapshot.hpp"
#include "controller/IdentityService.hpp"
#include "controller/MonitorResponse.hpp"
#include "host/HostNameResolver.hpp"
#include "host/PrimaryIpv4Resolver.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "host/ServiceSupervisor.hpp"
#include "logging/Logger.hpp"
#include "reconcile/RuntimeConfigApplier.hpp"
#include "render/RenderedConfigs.hpp"
#include "render/TemplateRenderingService.hpp"
#include "reset/MonitorBootstrapResetService.hpp"
#include "reset/MonitorSessionResetService.hpp"
#include "state/ConfigFileWriter.hpp"
#include "state/RuntimeConfigAppliedState.hpp"

namespace halyard::reconcile {

class CollectorConfigurationOrchestrator {
public:
    CollectorConfigurationOrchestrator(
        controller::CheckInApiService& checkInApiService, const controller::CheckInMapper& checkInMapper,
        const host::PrimaryIpv4Resolver& primaryIpv4Resolver, const bird::LocRibIpResolver& locRibIpResolver,
        const render::TemplateRenderingService& templateRenderingService, state::ConfigFileWriter& configFileWriter,
        bird::BirdConfigFilePermissionsService& birdConfigFilePermissionsService,
        bird::BirdRuntimeControlService& birdRuntimeControlService,
        reset::MonitorSessionResetService& monitorSessionResetService,
        reset::MonitorBootstrapResetService& monitorBootstrapResetService,
        state::RuntimeConfigAppliedState& runtimeConfigAppliedState,
        host::RestartAttemptThrottle& restartAttemptThrottle, host::ServiceSupervisor& serviceSupervisor,
        controller::IdentityService& identityService, const config::CollectorConfigurationProperties& properties,
        host::HostNameResolver* hostNameResolver = nullptr);
    CollectorConfigurationOrchestrator(const CollectorConfigurationOrchestrator&) = delete;
    CollectorConfigurationOrchestrator& operator=(const CollectorConfigurationOrchestrator&) = delete;

    // One refresh cycle. A failed stage is logged and ends the cycle normally.
    void refreshConfigurations();

private:
    // What the stages of one cycle produce, each value filled by the stage that makes it.
    struct CycleValues {
        std::vector<controller::BgpSessionPayload> reportedSessions;
        controller::CollectorConfigurationSnapshot snapshot;
        // The answer's monitors, all of them, in answer order.
        std::vector<controller::MonitorResponse> monitors;
        std::string agentPrivateIp;
        std::string basicAuth;
        std::string primaryIpv4;
        std::string locRibLocalIp;
        render::RenderedConfigs rendered;
        std::vector<std::int64_t> bootstrapCallFailedMonitorIds;
        RuntimeConfigApplier::WriteResults writeResults{};
    };

    // The stages up to the written files, in cycle order; each returns whether the cycle goes on.
    bool invalidateCredentials(CycleValues& cycle);
    bool reportSessions(CycleValues& cycle);
    bool checkIn(CycleValues& cycle);
    bool stopUnlessEnabled(CycleValues& cycle);
    bool recordObservedMonitorSessions(CycleValues& cycle);
    bool loadCredentials(CycleValues& cycle);
    bool resolveLocalAddresses(CycleValues& cycle);
    bool renderConfigurations(CycleValues& cycle);
    bool bootstrapInitializingMonitors(CycleValues& cycle);
    bool writeConfigurations(CycleValues& cycle);
    // The steps after them, which catch their own failures.
    void restartRequestedMonitorProtocols(const CycleValues& cycle);
    void logCompletion(const CycleValues& cycle);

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

    controller::CheckInApiService& checkInApiService_;
    const controller::CheckInMapper& checkInMapper_;
    const host::PrimaryIpv4Resolver& primaryIpv4Resolver_;
    const bird::LocRibIpResolver& locRibIpResolver_;
    const render::TemplateRenderingService& templateRenderingService_;
    state::ConfigFileWriter& configFileWriter_;
    bird::BirdRuntimeControlService& birdRuntimeControlService_;
    reset::MonitorSessionResetService& monitorSessionResetService_;
    reset::MonitorBootstrapResetService& monitorBootstrapResetService_;
    host::ServiceSupervisor& serviceSupervisor_;
    controller::IdentityService& identityService_;
    const config::CollectorConfigurationProperties& properties_;
    // The host-name answers of a cycle, dropped when it ends; none given, nothing is kept.
    host::HostNameResolver* hostNameResolver_;
    logging::Logger log_{"halyard.reconcile.CollectorConfigurationOrchestrator"};
    // Logs through log_, so it comes after it.
    RuntimeConfigApplier runtimeConfigApplier_;
};

}  // namespace halyard::reconcile
