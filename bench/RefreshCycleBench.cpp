// One whole refresh cycle at 100, 1,000 and 10,000 monitors: the real orchestrator over every
// real component, wired as at start-up, a controller on 127.0.0.1 answering a pre-built check-in
// document over real HTTP, a CommandRunner answering birdc and sv from memory (so the figure is
// Halyard's own work, not the programs it runs) and real files in a temp directory. Two cycles
// run before the timing: the first writes and applies everything, the second is steady. The
// timed cycles are steady ones, as on a collector whose configuration did not change: nothing
// changes between them but what the cycle itself does.
#include <benchmark/benchmark.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/CheckInServer.hpp"
#include "bench/support/CycleOutcomeSink.hpp"
#include "bench/support/InMemoryCommandRunner.hpp"
#include "bench/support/MonitorFleet.hpp"
#include "bird/BirdConfigFilePermissionsService.hpp"
#include "bird/BirdProtocolSessionParser.hpp"
#include "bird/BirdRuntimeControlService.hpp"
#include "bird/LocRibIpResolver.hpp"
#include "controller/BasicAuthRequestInterceptor.hpp"
#include "controller/CheckInApiService.hpp"
#include "controller/CheckInMapper.hpp"
#include "controller/CheckInRetryListenerRegistrar.hpp"
#include "controller/CheckInRetryPolicy.hpp"
#include "controller/HttpCapstanClient.hpp"
#include "controller/IdentityService.hpp"
#include "host/HostNetwork.hpp"
#include "host/HostServiceSupervisor.hpp"
#include "host/PrimaryIpv4Resolver.hpp"
#include "host/RestartAttemptThrottle.hpp"
#include "reconcile/CollectorConfigurationOrchestrator.hpp"
#include "render/TemplateRenderingService.hpp"
#include "reset/MonitorBootstrapResetService.hpp"
#include "reset/MonitorSessionResetService.hpp"
#include "schedule/Clock.hpp"
#include "state/ConfigFileWriter.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace halyard;

// The host's primary address without asking the host's routes, which a benchmark host may lack.
class FixedHostNetwork final : public host::HostNetwork {
public:
    AddressBytes localAddressTowards(const Ipv4Bytes&, std::uint16_t) override { return {192, 0, 2, 10}; }
    std::vector<Interface> interfaces() override { return {}; }
};

config::CollectorConfigurationProperties cycleProperties(const testing::TempDir& dir, const std::string& baseUrl) {
    config::CollectorConfigurationProperties properties;
    properties.proxy.baseUrl = baseUrl;
    properties.files.ribInPath = (dir / "etc/bird/bird.conf").string();
    properties.files.locRibPath = (dir / "etc/bird/bird-lg.conf").string();
    properties.files.bmpCollectorPath = (dir / "etc/default/gobmp-collector").string();
    properties.files.stateDir = (dir / "state").string();
    properties.identity.file = (dir / "identity.json").string();
    properties.supervisor.type = config::InitSystemType::RUNIT;
    // The loc-rib instance too, so that every step of the cycle runs.
    properties.bird.lgEnabled = true;
    return properties;
}

// Everything of one benchmark run, declared in the order of creation.
struct RefreshCycle {
    explicit RefreshCycle(std::size_t monitors, bench::MonitorFleet::Stage stage = bench::MonitorFleet::Stage::ENABLED)
        : fleet(monitors, stage) {
        // Every cycle of a bootstrapping fleet restarts every protocol again.
        if (stage == bench::MonitorFleet::Stage::INITIALIZING) {
            properties.supervisor.restartGracePeriod = std::chrono::seconds(0);
        }
        const auto* user = ::getpwuid(::geteuid());
        const auto* group = ::getgrgid(::getegid());
        const std::string envvars =
            std::string("BIRD_RUN_USER=") + user->pw_name + "\nBIRD_RUN_GROUP=" + group->gr_name + "\n";
        dir.write("envvars", envvars);
        dir.write("envvars-lg", envvars + "LOCAL_IP=203.0.113.5\n");
        dir.write("identity.json", R"({"agent_id":"7","agent_token":"bench-token"})");
        runner.answer("show protocols all", {0, fleet.ribInListing(zone), ""});
        runner.answer("configure check", {0, "Reading configuration from bird.conf\nConfiguration OK\n", ""});
        runner.answer("configure", {0, "Reading configuration from bird.conf\nReconfigured\n", ""});
        runner.answer(" restart customer_router_", {0, "customer_router restarted\n", ""});
        for (const std::string service : {"bird-lg", "bird", "gobmp-collector"}) {
            runner.answer("sv status " + service, {0, "run: " + service + ": (pid 4242) 100s\n", ""});
            runner.answer("sv start " + service, {0, "ok: run: " + service + ": (pid 4242) 0s\n", ""});
            runner.answer("sv restart " + service, {0, "ok: run: " + service + ": (pid 4242) 0s\n", ""});
        }
        retryListenerRegistrar.install();
    }

    testing::TempDir dir;
    bench::MonitorFleet fleet;
    bench::CheckInServer controllerServer{fleet.checkInDocument(7, 3)};
    config::CollectorConfigurationProperties properties = cycleProperties(dir, controllerServer.baseUrl());
    const date::time_zone* zone = date::locate_zone("Europe/Zurich");
    schedule::SystemClock clock{zone};
    bench::InMemoryCommandRunner runner;
    FixedHostNetwork network;

    controller::IdentityService identityService{properties};
    controller::BasicAuthRequestInterceptor basicAuthRequestInterceptor{identityService};
    controller::CheckInRetryPolicy checkInRetryPolicy;
    controller::HttpCapstanClient capstanClient{properties, basicAuthRequestInterceptor, checkInRetryPolicy};
    bird::BirdConfigFilePermissionsService permissionsService{dir / "envvars", dir / "envvars-lg"};
    bird::BirdProtocolSessionParser parser{clock};
    bird::BirdRuntimeControlService birdRuntimeControlService{properties, runner, parser};
    controller::CheckInApiService checkInApiService{capstanClient};
    controller::CheckInMapper checkInMapper;
    state::ConfigFileWriter configFileWriter;
    host::HostServiceSupervisor supervisor{properties, runner};
    bird::LocRibIpResolver locRibIpResolver{properties, dir / "envvars-lg"};
    host::PrimaryIpv4Resolver primaryIpv4Resolver{network};
    host::RestartAttemptThrottle throttle{properties, clock};
    render::TemplateRenderingService templateRenderingService{properties};
    state::MonitorBgpSessionResetState resetState{properties};
    state::MonitorBgpSessionSnapshotState snapshotState{properties};
    state::RuntimeConfigAppliedState appliedState{properties};
    reset::MonitorSessionResetService monitorSessionResetService{snapshotState, resetState, properties, clock};
    reset::MonitorBootstrapResetService monitorBootstrapResetService{
        checkInApiService, birdRuntimeControlService, monitorSessionResetService, throttle, supervisor, properties};
    reconcile::CollectorConfigurationOrchestrator orchestrator{checkInApiService,
                                                               checkInMapper,
                                                               primaryIpv4Resolver,
                                                               locRibIpResolver,
                                                               templateRenderingService,
                                                               configFileWriter,
                                                               permissionsService,
                                                               birdRuntimeControlService,
                                                               monitorSessionResetService,
                                                               monitorBootstrapResetService,
                                                               appliedState,
                                                               throttle,
                                                               supervisor,
                                                               identityService,
                                                               properties};
    controller::CheckInRetryListenerRegistrar retryListenerRegistrar{checkInRetryPolicy, identityService};
};

// Empty when every cycle so far ran to its completion line without a warning or an error.
std::string problemsOf(const bench::CycleOutcomeSink& outcome, const RefreshCycle& cycle, std::size_t cycles) {
    if (outcome.warningsAndErrors() != 0) {
        return "a cycle logged: " + outcome.lastProblem();
    }
    if (cycle.runner.unansweredCommands() != 0) {
        return "a command had no answer: " + cycle.runner.lastUnanswered();
    }
    if (outcome.completedCycles() != cycles) {
        return "a cycle ended early";
    }
    return "";
}

void runCycles(benchmark::State& state, bench::MonitorFleet::Stage stage) {
    const auto monitors = static_cast<std::size_t>(state.range(0));
    RefreshCycle cycle(monitors, stage);
    const bench::CycleOutcomeSink outcome;
    cycle.orchestrator.refreshConfigurations();
    cycle.orchestrator.refreshConfigurations();
    if (auto problem = problemsOf(outcome, cycle, 2); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        cycle.orchestrator.refreshConfigurations();
    }
    if (auto problem = problemsOf(outcome, cycle, 2 + state.iterations()); !problem.empty()) {
        state.SkipWithError(problem.c_str());
    }
    state.counters["perMonitor"] = benchmark::Counter(
        static_cast<double>(monitors), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void refreshConfigurations(benchmark::State& state) {
    runCycles(state, bench::MonitorFleet::Stage::ENABLED);
}

// A new collector host: every monitor INITIALIZING with an established session, so that every
// cycle bootstraps each one (a controller call) and restarts its protocol.
void bootstrapAllMonitors(benchmark::State& state) {
    runCycles(state, bench::MonitorFleet::Stage::INITIALIZING);
}

}  // namespace

BENCHMARK(refreshConfigurations)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bootstrapAllMonitors)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
