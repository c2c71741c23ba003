// The scheduled operation: one refresh cycle per firing, on the scheduler thread.
#pragma once

#include <mutex>

#include "logging/Logger.hpp"

namespace halyard::reconcile {
class CollectorConfigurationOrchestrator;
}  // namespace halyard::reconcile

namespace halyard::schedule {

class CollectorConfigurationScheduler {
public:
    explicit CollectorConfigurationScheduler(reconcile::CollectorConfigurationOrchestrator& orchestrator);
    CollectorConfigurationScheduler(const CollectorConfigurationScheduler&) = delete;
    CollectorConfigurationScheduler& operator=(const CollectorConfigurationScheduler&) = delete;

    // Runs one refresh cycle under this object's lock. Never throws: an error that escapes the
    // cycle is logged, so that a failed cycle never ends the schedule.
    void run();

private:
    reconcile::CollectorConfigurationOrchestrator& orchestrator_;
    std::mutex mutex_;
    logging::Logger logger_{"halyard.schedule.CollectorConfigurationScheduler"};
};

}  // namespace halyard::schedule
