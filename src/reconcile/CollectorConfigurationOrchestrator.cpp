#include "reconcile/CollectorConfigurationOrchestrator.hpp"

namespace halyard::reconcile {

void CollectorConfigurationOrchestrator::refreshConfigurations() {}

}  // namespace halyard::reconcile
