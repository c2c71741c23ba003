// The `birdc show protocols all` listing of the rib-in instance, parsed into the monitors'
// sessions, at 100, 1,000 and 10,000 monitor protocols.
#include <benchmark/benchmark.h>

#include "bench/support/MonitorFleet.hpp"
#include "bird/BirdProtocolSessionParser.hpp"

namespace {

using halyard::bench::MonitorFleet;

// A zone with daylight saving time, so that every Since value takes the zone's real rules.
const date::time_zone* benchZone() {
    return date::locate_zone("Europe/Zurich");
}

void parseManagedSessions(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string listing = MonitorFleet(count).ribInListing(benchZone());
    const halyard::schedule::SystemClock clock(benchZone());
    const halyard::bird::BirdProtocolSessionParser parser(clock);
    if (parser.parseManagedSessions(listing).size() != count) {
        state.SkipWithError("the listing does not give one session per monitor");
        return;
    }
    for (auto _ : state) {
        auto sessions = parser.parseManagedSessions(listing);
        benchmark::DoNotOptimize(sessions);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
    state.counters["listingBytes"] = static_cast<double>(listing.size());
}

}  // namespace

BENCHMARK(parseManagedSessions)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
