// Rendering the three configuration texts from a snapshot of 100, 1,000 and 10,000 enabled
// monitors (nine in ten on IPv4, one in three with a password).
#include <benchmark/benchmark.h>

#include "bench/support/MonitorFleet.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "render/TemplateRenderingService.hpp"

namespace {

using halyard::bench::MonitorFleet;

void render(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto snapshot = MonitorFleet(count).snapshot(7, 3);
    halyard::config::CollectorConfigurationProperties properties;
    properties.bird.lgEnabled = true;
    // Every address is a literal, so the empty lookup is never asked: no DNS in the figure.
    halyard::render::TemplateRenderingService renderer(properties, halyard::host::HostNameLookup());
    const std::string basicAuth = "NzpzZWNyZXQtdG9rZW4=";
    if (renderer.render(snapshot, "192.0.2.1", "10.255.0.2", basicAuth).birdProtocolNamesByMonitorId.size() != count) {
        state.SkipWithError("the rendering does not name one protocol per monitor");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto rendered = renderer.render(snapshot, "192.0.2.1", "10.255.0.2", basicAuth);
        bytes = rendered.ribInConfig.size();
        benchmark::DoNotOptimize(rendered);
    }
    state.counters["ribInBytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(render)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
