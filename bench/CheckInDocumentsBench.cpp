// The two documents of every check-in at 100, 1,000 and 10,000 monitors: writing the request and
// reading the answer, each beside a floor measured in the same run. The request's floor is a
// plain append loop writing the same bytes (no escaping looked for); the answer's floor is the
// JSON library's parser alone with a handler that keeps nothing, the least any reader built on
// it can cost. The answer's tree reader, which the direct reader leaves the unusual answers to,
// is measured beside it too.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/MonitorFleet.hpp"
#include "controller/CheckInRequest.hpp"
#include "controller/CheckInResponse.hpp"
#include "controller/CheckInResponseReader.hpp"

namespace {

using halyard::bench::FleetMonitor;
using halyard::bench::MonitorFleet;
using namespace halyard::controller;

// The sessions the parser reports for the fleet: one per monitor, every tenth flagged as reset.
CheckInRequest fleetRequest(std::size_t count) {
    CheckInRequest request;
    const MonitorFleet fleet(count);
    std::size_t i = 0;
    for (const auto& monitor : fleet.monitors()) {
        const auto state = monitor.session == FleetMonitor::Session::ESTABLISHED ? BgpSessionState::ESTABLISHED
                           : monitor.session == FleetMonitor::Session::ACTIVE    ? BgpSessionState::ACTIVE
                                                                                 : BgpSessionState::IDLE;
        request.bgpSessions.push_back({monitor.ipAddress, state, monitor.since, i++ % 10 == 0});
    }
    return request;
}

std::string appendFloor(const CheckInRequest& request) {
    std::string out;
    out.reserve(32 + request.bgpSessions.size() * 96);
    out += "{\"bgpSessions\":[";
    bool first = true;
    for (const auto& session : request.bgpSessions) {
        out += first ? "{\"ipAddress\":\"" : ",{\"ipAddress\":\"";
        first = false;
        out += session.ipAddress;
        out += "\",\"state\":\"";
        out += toWire(session.state);
        out += "\",\"since\":";
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, session.since).ptr);
        out += session.hasReset ? ",\"hasReset\":true}" : ",\"hasReset\":false}";
    }
    out += "]}";
    return out;
}

void requestToJson(benchmark::State& state) {
    const auto request = fleetRequest(static_cast<std::size_t>(state.range(0)));
    if (request.toJson() != appendFloor(request)) {
        state.SkipWithError("the request differs from the floor's text");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(request.toJson());
    }
}

void requestFloor(benchmark::State& state) {
    const auto request = fleetRequest(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(appendFloor(request));
    }
}

void responseFromJson(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string document = MonitorFleet(count).checkInDocument(7, 3);
    if (CheckInResponse::fromJson(document).monitors.size() != count) {
        state.SkipWithError("the answer does not hold every monitor");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CheckInResponse::fromJson(document));
    }
    state.counters["bytes"] = static_cast<double>(document.size());
}

void responseFromJsonTree(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string document = MonitorFleet(count).checkInDocument(7, 3);
    if (!detail::readCheckInResponseDirectly(document) ||
        detail::readCheckInResponseTree(document) != CheckInResponse::fromJson(document)) {
        state.SkipWithError("the direct reader does not read the answer as the tree reader does");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(detail::readCheckInResponseTree(document));
    }
}

// Everything the parser reports, dropped.
struct NothingKept : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void responseParseFloor(benchmark::State& state) {
    const std::string document = MonitorFleet(static_cast<std::size_t>(state.range(0))).checkInDocument(7, 3);
    for (auto _ : state) {
        NothingKept handler;
        benchmark::DoNotOptimize(nlohmann::json::sax_parse(document, &handler));
    }
}

}  // namespace

BENCHMARK(requestToJson)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(requestFloor)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(responseFromJson)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(responseFromJsonTree)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(responseParseFloor)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
