// One whole refresh cycle at 100, 1,000 and 10,000 monitors: the real orchestrator over every
// real component, wired as at start-up, a controller on 127.0.0.1 answering a pre-built check-in
// document over real HTTP and real files in a temp directory. Two cycles run before the timing:
// the first writes and applies everything, the second is steady. The timed cycles are steady
// ones, as on a collector whose configuration did not change: nothing changes between them but
// what the cycle itself does.
//
// birdc and sv are answered two ways: from memory (refreshConfigurations: Halyard's own work,
// not the programs it runs), and by the real command runner starting the stand-in scripts of
// tests/fixtures/standins as child processes, which print the listing from a file
// (refreshConfigurationsWithChildProcesses: what a host pays). Beside them, the floors of the
// command path in the same run: starting `cat` of the listing and reading its pipe, and one
// memchr scan over the listing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ApplicationContext.hpp"
#include "bench/support/CheckInServer.hpp"
#include "bench/support/CycleOutcomeSink.hpp"
#include "bench/support/InMemoryCommandRunner.hpp"
#include "bench/support/MonitorFleet.hpp"
#include "host/ProcessCommandRunner.hpp"
#include "host/SystemNameLookup.hpp"
#include "schedule/Clock.hpp"
#include "support/SandboxProperties.hpp"
#include "support/ScriptedHostNetwork.hpp"
#include "support/TempDir.hpp"

extern char** environ;

namespace {

using namespace halyard;

config::CollectorConfigurationProperties cycleProperties(const testing::TempDir& dir, const std::string& baseUrl,
                                                         bench::MonitorFleet::Stage stage) {
    auto properties = testing::propertiesUnder(dir);
    properties.proxy.baseUrl = baseUrl;
    // The loc-rib instance too, so that every step of the cycle runs.
    properties.bird.lgEnabled = true;
    // Every cycle of a bootstrapping fleet restarts every protocol again.
    if (stage == bench::MonitorFleet::Stage::INITIALIZING) {
        properties.supervisor.restartGracePeriod = std::chrono::seconds(0);
    }
    return properties;
}

enum class Commands { IN_MEMORY, CHILD_PROCESSES };

// The stand-in scripts read their directory from the environment and are found on PATH, as the
// real programs are.
void useStandins(const testing::TempDir& dir) {
    static const std::string originalPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("STANDIN_DIR", dir.path().c_str(), 1);
    ::setenv("PATH", (std::string(HALYARD_FIXTURES_DIR) + "/standins:" + originalPath).c_str(), 1);
}

// Everything of one benchmark run, declared in the order of creation: the components wired as at
// start-up, over a controller on loopback, the chosen command runner, the host's resolver and a
// primary address that does not ask the host's routes, which a benchmark host may lack.
struct RefreshCycle {
    explicit RefreshCycle(std::size_t monitors, Commands commands = Commands::IN_MEMORY,
                          bench::MonitorFleet::Stage stage = bench::MonitorFleet::Stage::ENABLED)
        : fleet(monitors, stage),
          runner(commands == Commands::IN_MEMORY ? static_cast<host::CommandRunner&>(memoryRunner) : processRunner),
          context(cycleProperties(dir, controllerServer.baseUrl(), stage), {.commandRunner = runner,
                                                                            .clock = clock,
                                                                            .hostNetwork = network,
                                                                            .nameLookup = nameLookup,
                                                                            .birdEnvvarsPath = dir / "envvars",
                                                                            .birdLgEnvvarsPath = dir / "envvars-lg"}),
          orchestrator(context.orchestrator()) {
        if (commands == Commands::CHILD_PROCESSES) {
            useStandins(dir);
            dir.write("protocols.txt", fleet.ribInListing(zone));
            for (const char* service : {"bird-lg", "bird", "gobmp-collector"}) {
                dir.write(std::string(service) + ".run", "");
            }
        }
        const auto* user = ::getpwuid(::geteuid());
        const auto* group = ::getgrgid(::getegid());
        const std::string envvars =
            std::string("BIRD_RUN_USER=") + user->pw_name + "\nBIRD_RUN_GROUP=" + group->gr_name + "\n";
        dir.write("envvars", envvars);
        dir.write("envvars-lg", envvars + "LOCAL_IP=203.0.113.5\n");
        dir.write("identity.json", R"({"agent_id":"7","agent_token":"bench-token"})");
        memoryRunner.answer("show protocols all", {0, fleet.ribInListing(zone), ""});
        memoryRunner.answer("configure check", {0, "Reading configuration from bird.conf\nConfiguration OK\n", ""});
        memoryRunner.answer("configure", {0, "Reading configuration from bird.conf\nReconfigured\n", ""});
        memoryRunner.answer(" restart customer_router_", {0, "customer_router restarted\n", ""});
        for (const std::string service : {"bird-lg", "bird", "gobmp-collector"}) {
            memoryRunner.answer("sv status " + service, {0, "run: " + service + ": (pid 4242) 100s\n", ""});
            memoryRunner.answer("sv start " + service, {0, "ok: run: " + service + ": (pid 4242) 0s\n", ""});
            memoryRunner.answer("sv restart " + service, {0, "ok: run: " + service + ": (pid 4242) 0s\n", ""});
        }
        context.completeStartup();
    }

    testing::TempDir dir;
    bench::MonitorFleet fleet;
    bench::CheckInServer controllerServer{fleet.checkInDocument(7, 3)};
    const date::time_zone* zone = date::locate_zone("Europe/Zurich");
    schedule::SystemClock clock{zone};
    bench::InMemoryCommandRunner memoryRunner;
    host::ProcessCommandRunner processRunner;
    host::CommandRunner& runner;
    testing::ScriptedHostNetwork network;
    host::SystemNameLookup nameLookup;
    app::ApplicationContext context;
    reconcile::CollectorConfigurationOrchestrator& orchestrator;
};

// Empty when every cycle so far ran to its completion line without a warning or an error.
std::string problemsOf(const bench::CycleOutcomeSink& outcome, const RefreshCycle& cycle, std::size_t cycles) {
    if (outcome.warningsAndErrors() != 0) {
        return "a cycle logged: " + outcome.lastProblem();
    }
    if (cycle.memoryRunner.unansweredCommands() != 0) {
        return "a command had no answer: " + cycle.memoryRunner.lastUnanswered();
    }
    if (outcome.completedCycles() != cycles) {
        return "a cycle ended early";
    }
    return "";
}

void runCycles(benchmark::State& state, Commands commands,
               bench::MonitorFleet::Stage stage = bench::MonitorFleet::Stage::ENABLED) {
    const auto monitors = static_cast<std::size_t>(state.range(0));
    RefreshCycle cycle(monitors, commands, stage);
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

// A new collector host: every monitor INITIALIZING with an established session, so that every
// cycle bootstraps each one (a controller call) and restarts its protocol.
void bootstrapAllMonitors(benchmark::State& state) {
    runCycles(state, Commands::IN_MEMORY, bench::MonitorFleet::Stage::INITIALIZING);
}

void refreshConfigurations(benchmark::State& state) {
    runCycles(state, Commands::IN_MEMORY);
}

void refreshConfigurationsWithChildProcesses(benchmark::State& state) {
    runCycles(state, Commands::CHILD_PROCESSES);
}

// The rib-in listing of a fleet, written once per size for the floors.
const std::filesystem::path& listingFile(const testing::TempDir& dir, std::size_t monitors) {
    static std::filesystem::path path;
    path = dir / ("protocols-" + std::to_string(monitors) + ".txt");
    if (!std::filesystem::exists(path)) {
        dir.write(path.filename().string(), bench::MonitorFleet(monitors).ribInListing(date::locate_zone("UTC")));
    }
    return path;
}

// The least the listing can cost through a child: posix_spawn of `cat`, the pipe read in 1 MiB
// pieces into a buffer sized beforehand, and the reap. No deadline, no stop, no decoding.
void floorSpawnAndReadListing(benchmark::State& state) {
    const testing::TempDir dir;
    const auto& path = listingFile(dir, static_cast<std::size_t>(state.range(0)));
    std::string buffer(std::filesystem::file_size(path) + (1 << 20), '\0');
    std::size_t total = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        (void)::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::string file = path.string();
        char cat[] = "cat";
        char* argv[] = {cat, file.data(), nullptr};
        pid_t pid = -1;
        const int error = ::posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            state.SkipWithError("cannot start cat");
            return;
        }
        std::size_t used = 0;
        for (ssize_t count; (count = ::read(fds[0], buffer.data() + used,
                                            std::min<std::size_t>(buffer.size() - used, 1 << 20))) > 0;) {
            used += static_cast<std::size_t>(count);
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        total = used;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = static_cast<double>(total);
}

// One memchr pass over the listing, block separators looked for as the parser does.
void floorMemchrScanListing(benchmark::State& state) {
    const std::string listing =
        bench::MonitorFleet(static_cast<std::size_t>(state.range(0))).ribInListing(date::locate_zone("UTC"));
    for (auto _ : state) {
        std::size_t lines = 0;
        for (const char *at = listing.data(), *end = listing.data() + listing.size();
             (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
             ++at) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
}

}  // namespace

BENCHMARK(refreshConfigurations)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(refreshConfigurationsWithChildProcesses)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(floorSpawnAndReadListing)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(floorMemchrScanListing)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(bootstrapAllMonitors)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
