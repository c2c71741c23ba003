/*
 * Maps the tracked daemons to and from their names through one table. The applied-config file
 * stores and sorts by these names, so changing one makes records already written unreadable.
 */
#include "state/RuntimeConfigTarget.hpp"

#include "common/EnumNames.hpp"

namespace halyard::state {

namespace {
constexpr auto kNames = common::enumNames<RuntimeConfigTarget>({
    {RuntimeConfigTarget::BIRD_LG, "BIRD_LG"},
    {RuntimeConfigTarget::BIRD_RIB_IN, "BIRD_RIB_IN"},
    {RuntimeConfigTarget::BMP_COLLECTOR, "BMP_COLLECTOR"},
});
}  // namespace

std::string_view toName(RuntimeConfigTarget target) {
    return kNames.nameOf(target);
}

std::optional<RuntimeConfigTarget> runtimeConfigTargetFromName(std::string_view name) {
    return kNames.valueOf(name);
}

}  // namespace halyard::state
