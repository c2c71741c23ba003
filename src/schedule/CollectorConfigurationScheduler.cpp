#include "schedule/CollectorConfigurationScheduler.hpp"

#include <malloc.h>

#include <exception>

#include "reconcile/CollectorConfigurationOrchestrator.hpp"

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
    // What a cycle freed is given back to the system now, not kept until the process ends: at a
    // large fleet that is tens of megabytes, and the next cycle may be far away or much smaller.
    ::malloc_trim(0);
}

}  // namespace halyard::schedule
