// The three state stores reading and writing files of 1,000 and 10,000 records, in a real
// directory (writes include the flush to the device that every state write makes).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/support/MonitorFleet.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/AtomicStateFileWriter.hpp"
#include "state/MonitorBgpSessionResetState.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"
#include "state/RuntimeConfigAppliedState.hpp"
#include "support/TempDir.hpp"

namespace {

using halyard::bench::MonitorFleet;
using halyard::config::CollectorConfigurationProperties;
using halyard::state::MonitorBgpSessionResetState;
using halyard::state::MonitorBgpSessionSnapshotState;
using halyard::state::RuntimeConfigApplied;
using halyard::state::RuntimeConfigAppliedState;
using halyard::state::RuntimeConfigTarget;

constexpr std::int64_t kUpdatedAtMillis = 1'798'358'400'123;

struct StateDirectory {
    halyard::testing::TempDir directory;
    CollectorConfigurationProperties properties;
    StateDirectory() { properties.files.stateDir = directory.path().string(); }
};

void resetStateRead(benchmark::State& state) {
    StateDirectory dir;
    MonitorBgpSessionResetState store(dir.properties);
    store.writeResets(MonitorFleet(static_cast<std::size_t>(state.range(0))).resets(kUpdatedAtMillis));
    for (auto _ : state) {
        auto resets = store.readResets();
        benchmark::DoNotOptimize(resets);
    }
}

void resetStateWrite(benchmark::State& state) {
    StateDirectory dir;
    MonitorBgpSessionResetState store(dir.properties);
    const auto resets = MonitorFleet(static_cast<std::size_t>(state.range(0))).resets(kUpdatedAtMillis);
    for (auto _ : state) {
        store.writeResets(resets);
    }
}

void snapshotStateRead(benchmark::State& state) {
    StateDirectory dir;
    MonitorBgpSessionSnapshotState store(dir.properties);
    store.writeSnapshots(MonitorFleet(static_cast<std::size_t>(state.range(0))).sessionSnapshots());
    for (auto _ : state) {
        auto snapshots = store.readSnapshots();
        benchmark::DoNotOptimize(snapshots);
    }
}

void snapshotStateWrite(benchmark::State& state) {
    StateDirectory dir;
    MonitorBgpSessionSnapshotState store(dir.properties);
    const auto snapshots = MonitorFleet(static_cast<std::size_t>(state.range(0))).sessionSnapshots();
    for (auto _ : state) {
        store.writeSnapshots(snapshots);
    }
}

// The applied-config state holds one record per daemon (three at most) in a real cycle; a file of
// thousands of records, the three targets in turn, measures its reader and writer at the same
// scale as the other two stores.
std::vector<RuntimeConfigApplied> appliedConfigs(std::size_t count) {
    static constexpr RuntimeConfigTarget kTargets[] = {RuntimeConfigTarget::BIRD_RIB_IN, RuntimeConfigTarget::BIRD_LG,
                                                       RuntimeConfigTarget::BMP_COLLECTOR};
    std::vector<RuntimeConfigApplied> configs;
    for (std::size_t i = 0; i < count; ++i) {
        // A SHA-256 in hex is 64 characters.
        std::string hash = std::to_string(1'000'000'007ULL * (i + 1));
        hash.insert(0, 64 - hash.size(), 'a');
        configs.push_back({kTargets[i % 3], std::move(hash)});
    }
    return configs;
}

void appliedStateRead(benchmark::State& state) {
    StateDirectory dir;
    RuntimeConfigAppliedState store(dir.properties);
    store.initializeIfMissing(appliedConfigs(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto configs = store.readAppliedConfigs();
        benchmark::DoNotOptimize(configs);
    }
}

// initializeIfMissing is the one operation that writes a whole list; the file is removed between
// iterations (outside the timing) so that every iteration writes.
void appliedStateWrite(benchmark::State& state) {
    StateDirectory dir;
    RuntimeConfigAppliedState store(dir.properties);
    const auto configs = appliedConfigs(static_cast<std::size_t>(state.range(0)));
    const auto file = dir.directory / "runtime-config-applied-state.json";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        store.initializeIfMissing(configs);
    }
}

// What every state write costs whatever its size: the temporary file, its flush to the device,
// the move and the flush of the directory. On a virtual disk this is mostly the device's time.
void atomicWriteFloor(benchmark::State& state) {
    StateDirectory dir;
    const auto file = dir.directory / "floor.json";
    for (auto _ : state) {
        halyard::state::writeStateFileAtomically(file, "[ ]\n");
    }
}

}  // namespace

BENCHMARK(atomicWriteFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(resetStateRead)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(resetStateWrite)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(snapshotStateRead)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(snapshotStateWrite)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(appliedStateRead)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(appliedStateWrite)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
