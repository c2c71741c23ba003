// Builders of the controller's check-in answer as the tests write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "controller/MonitorLifecycleStage.hpp"
#include "controller/MonitorResponse.hpp"

namespace halyard::testing {

// A monitor with the AS number 65000 + `id` and no password, enabled and in the stage ENABLED
// unless told otherwise.
controller::MonitorResponse monitor(
    std::int64_t id, std::string ipAddress, bool enabled = true,
    std::optional<controller::MonitorLifecycleStage> stage = controller::MonitorLifecycleStage::ENABLED);

}  // namespace halyard::testing
