#include "schedule/CollectorConfigurationScheduler.hpp"

#include <exception>

namespace halyard::schedule {

CollectorConfigurationScheduler::CollectorConfigurationScheduler(
    reconcile::CollectorConfigurationOrchestrator& orchestrator)
    : orchestrator_(orchestrator) {}

void CollectorConfigurationScheduler::run() {
    std::lock_guard lock(mutex_);
    try {
        orchestrator_.refreshConfigurations();
    } catch (...) {
        logger_.error(std::current_exception(), "Failed to refresh collector configuration files");
    }
}

}  // namespace halyard::schedule
