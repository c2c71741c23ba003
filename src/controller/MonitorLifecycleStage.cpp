/*
 * Converts stages to and from their wire texts through one constexpr table, so both directions
 * agree.
 */
#include "controller/MonitorLifecycleStage.hpp"

#include "common/EnumNames.hpp"

namespace halyard::controller {

namespace {
// A stage added to the enum needs a row here too; without one its text would read back as UNKNOWN.
constexpr auto kWireTexts = common::enumNames<MonitorLifecycleStage>({
    {MonitorLifecycleStage::UNKNOWN, "UNKNOWN"},
    {MonitorLifecycleStage::DISABLED, "DISABLED"},
    {MonitorLifecycleStage::INITIALIZING, "INITIALIZING"},
    {MonitorLifecycleStage::BOOTSTRAPPING, "BOOTSTRAPPING"},
    {MonitorLifecycleStage::ENABLED, "ENABLED"},
    {MonitorLifecycleStage::INVALIDATING, "INVALIDATING"},
});
}  // namespace

std::string_view toWire(MonitorLifecycleStage stage) {
    return kWireTexts.nameOf(stage);
}

std::string_view toName(MonitorLifecycleStage stage) {
    return toWire(stage);
}

MonitorLifecycleStage monitorLifecycleStageFrom(std::optional<std::string_view> text) {
    if (!text) {
        return MonitorLifecycleStage::UNKNOWN;
    }
    // The text "UNKNOWN" and an unlisted one such as "PAUSED" give the same result, so a caller
    // cannot tell them apart.
    return kWireTexts.valueOf(*text).value_or(MonitorLifecycleStage::UNKNOWN);
}

}  // namespace halyard::controller
