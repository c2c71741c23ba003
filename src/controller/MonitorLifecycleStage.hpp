// The controller's lifecycle stage of a monitor.
#pragma once

#include <optional>
#include <string_view>

namespace halyard::controller {

enum class MonitorLifecycleStage { UNKNOWN, DISABLED, INITIALIZING, BOOTSTRAPPING, ENABLED, INVALIDATING };

// The wire text, which is also the constant name ("INITIALIZING").
std::string_view toWire(MonitorLifecycleStage stage);
std::string_view toName(MonitorLifecycleStage stage);
// The stage whose wire text equals `text` exactly (case-sensitive, no trimming); UNKNOWN for
// anything else, the absent text included.
MonitorLifecycleStage monitorLifecycleStageFrom(std::optional<std::string_view> text);

}  // namespace halyard::controller
