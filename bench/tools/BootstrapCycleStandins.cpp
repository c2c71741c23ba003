// One refresh cycle of the real binary on a new collector host: every monitor INITIALIZING with an
// established session, so that each is bootstrapped and its BIRD protocol restarted in the same
// cycle. Runs against the stand-in birdc and sv of tests/fixtures/standins and the fake controller
// of the tests, every file in a fresh directory. Each binary named runs in turn, `repetitions`
// times, alternating, and the medians are printed (with their ratio to the first binary's).
//
// Usage: halyard_bench_bootstrap_standins <monitors> <repetitions> <binary>...
//   (no binary: the one of this build)
// The times come from the binary's own log: from the start of the cycle (the schedule's tick, a
// whole second, as the cron fires every second) and from the check-in line to the completion line.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/MonitorFleet.hpp"
#include "support/FakeController.hpp"
#include "support/HalyardSandbox.hpp"

namespace {

using namespace halyard;
using namespace std::chrono_literals;

struct CycleTimes {
    long fromTickMillis = 0;
    long fromCheckInMillis = 0;
};

CycleTimes oneCycle(const std::string& binary, const bench::MonitorFleet& fleet, const std::string& listing) {
    testing::FakeController controller;
    controller.setDefaultResponse("/control/bgp/check-in",
                                  testing::FakeResponse::json(200, fleet.checkInDocument(7, 3)));
    controller.setDefaultResponse(testing::FakeResponse::empty(200));  // the bootstrap calls
    testing::HalyardSandbox sandbox(controller.baseUrl());
    sandbox.writeProtocolListing(listing);
    sandbox.markServiceRunning("bird");
    sandbox.markServiceRunning("gobmp-collector");

    testing::ChildProcess::Options options;
    options.argv = sandbox.arguments();
    options.argv.front() = binary;
    options.setEnv = {{"PATH", std::string(HALYARD_FIXTURES_DIR) + "/standins:" + std::getenv("PATH")},
                      {"STANDIN_DIR", sandbox.standinDir().string()},
                      {"TZ", "UTC"}};
    options.workingDirectory = sandbox.dir().path();
    options.outputDirectory = sandbox.dir() / "out";
    testing::ChildProcess halyard(options);
    const bool completed = sandbox.waitForLog("Config refresh completed for agentId=7", 600s);
    halyard.signal(SIGTERM);
    halyard.waitFor(60s);
    const auto log = sandbox.mainLog();
    if (!completed) {
        throw std::runtime_error(binary + ": no completed cycle; log:\n" + log.substr(0, 4000));
    }
    const auto checkIn = testing::linesContaining(log, "Controller check-in returned ");
    const auto completion = testing::linesContaining(log, "Config refresh completed for agentId=7");
    const long checkInAt = testing::millisOfDay(checkIn.front());
    const long completedAt = testing::millisOfDay(completion.front());
    if (testing::occurrences(log, "Completed reset for monitor BGP session (") != fleet.monitors().size()) {
        throw std::runtime_error(binary + ": not every monitor was restarted");
    }
    return {completedAt - checkInAt / 1000 * 1000, completedAt - checkInAt};
}

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <monitors> <repetitions> [binary...]\n";
        return 2;
    }
    try {
        const bench::MonitorFleet fleet(std::stoul(argv[1]), bench::MonitorFleet::Stage::INITIALIZING);
        const auto listing = fleet.ribInListing(date::locate_zone("UTC"));
        const int repetitions = std::stoi(argv[2]);
        std::vector<std::string> binaries(argv + 3, argv + argc);
        if (binaries.empty()) {
            binaries.push_back(HALYARD_BINARY);
        }
        std::map<std::string, std::vector<long>> fromTick;
        std::map<std::string, std::vector<long>> fromCheckIn;
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            for (const auto& binary : binaries) {
                const auto times = oneCycle(binary, fleet, listing);
                fromTick[binary].push_back(times.fromTickMillis);
                fromCheckIn[binary].push_back(times.fromCheckInMillis);
                std::cout << "# " << binary << ": " << times.fromTickMillis << " ms (" << times.fromCheckInMillis
                          << " ms from the check-in line)" << std::endl;
            }
        }
        const long first = median(fromTick[binaries.front()]);
        for (const auto& binary : binaries) {
            const long cycle = median(fromTick[binary]);
            std::cout << binary << ": median cycle " << cycle << " ms, from the check-in line "
                      << median(fromCheckIn[binary]) << " ms, " << fleet.monitors().size()
                      << " monitors bootstrapped, ratio to the first " << static_cast<double>(first) / cycle
                      << std::endl;
        }
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
