// The entry point of every benchmark program: Halyard's log output goes to its real rolling
// files, in a directory of its own (HALYARD_BENCH_LOG_DIR to keep them, else a temporary one), as
// on a collector host; the console would measure the terminal.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "logging/LogOutput.hpp"
#include "support/TempDir.hpp"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::optional<halyard::testing::TempDir> temporaryDirectory;
    std::string logPath;
    if (const char* kept = std::getenv("HALYARD_BENCH_LOG_DIR"); kept != nullptr && *kept != '\0') {
        logPath = kept;
    } else {
        logPath = temporaryDirectory.emplace().path().string();
    }
    halyard::logging::configureLogOutput({.logPath = logPath});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    halyard::logging::closeLogOutput();
    return 0;
}
