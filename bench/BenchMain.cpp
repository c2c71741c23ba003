// The entry point of every benchmark program: Halyard's log output goes to its real rolling
// files, in a directory of its own, as on a collector host (not to the console, which would
// measure the terminal).
#include <benchmark/benchmark.h>

#include "logging/LogOutput.hpp"
#include "support/TempDir.hpp"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    halyard::testing::TempDir logDirectory;
    halyard::logging::configureLogOutput({.logPath = logDirectory.path().string()});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    halyard::logging::closeLogOutput();
    return 0;
}
