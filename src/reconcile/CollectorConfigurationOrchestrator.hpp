// The refresh cycle: reads the sessions, checks in, renders, writes and applies the
// configurations, and runs the monitor workflows.
#pragma once

namespace halyard::reconcile {

class CollectorConfigurationOrchestrator {
public:
    CollectorConfigurationOrchestrator() = default;
    CollectorConfigurationOrchestrator(const CollectorConfigurationOrchestrator&) = delete;
    CollectorConfigurationOrchestrator& operator=(const CollectorConfigurationOrchestrator&) = delete;

    // One refresh cycle.
    void refreshConfigurations();
};

}  // namespace halyard::reconcile
