// Counts, on the shared log sink, what shows whether a refresh cycle ran to its end: the
// completion lines, and the warning and error records (a benchmark of a cycle that skipped work
// would be no figure).
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace halyard::bench {

class CycleOutcomeSink {
public:
    CycleOutcomeSink();
    ~CycleOutcomeSink();
    CycleOutcomeSink(const CycleOutcomeSink&) = delete;
    CycleOutcomeSink& operator=(const CycleOutcomeSink&) = delete;

    std::size_t completedCycles() const;
    std::size_t warningsAndErrors() const;
    // The message of the last warning or error record, for the benchmark's error text.
    std::string lastProblem() const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace halyard::bench
