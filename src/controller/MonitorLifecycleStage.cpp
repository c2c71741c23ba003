/*
 * Maps lifecycle stages to their wire text and back through one table, which toWire() indexes by
 * enum value and monitorLifecycleStageFrom() scans by text.
 */
#include "controller/MonitorLifecycleStage.hpp"

#include <array>
#include <cstddef>

namespace halyard::controller {

namespace {
struct Entry {
    MonitorLifecycleStage stage;
    std::string_view wire;
};
// Rows must stand in the order of the enumerators, since toWire() uses the numeric value as the
// index without checking the row's `stage`: ENABLED has value 4 and reads the fifth row.
constexpr std::array<Entry, 6> kStages{{
    {MonitorLifecycleStage::UNKNOWN, "UNKNOWN"},
    {MonitorLifecycleStage::DISABLED, "DISABLED"},
    {MonitorLifecycleStage::INITIALIZING, "INITIALIZING"},
    {MonitorLifecycleStage::BOOTSTRAPPING, "BOOTSTRAPPING"},
    {MonitorLifecycleStage::ENABLED, "ENABLED"},
    {MonitorLifecycleStage::INVALIDATING, "INVALIDATING"},
}};
}  // namespace

std::string_view toWire(MonitorLifecycleStage stage) {
    return kStages[static_cast<std::size_t>(stage)].wire;
}

std::string_view toName(MonitorLifecycleStage stage) {
    return toWire(stage);
}

MonitorLifecycleStage monitorLifecycleStageFrom(std::optional<std::string_view> text) {
    if (!text) {
        return MonitorLifecycleStage::UNKNOWN;
    }
    for (const auto& entry : kStages) {
        if (*text == entry.wire) {
            return entry.stage;
        }
    }
    return MonitorLifecycleStage::UNKNOWN;
}

}  // namespace halyard::controller
