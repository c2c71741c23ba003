/*
 * Maps targets to their names and back by position in one table.
 */
#include "state/RuntimeConfigTarget.hpp"

#include <array>

namespace halyard::state {

namespace {
// Must list the names in the enumerators' order, since the index is cast to the enum: index 1 is
// BIRD_RIB_IN.
constexpr std::array<std::string_view, 3> kNames{"BIRD_LG", "BIRD_RIB_IN", "BMP_COLLECTOR"};
}

std::string_view toName(RuntimeConfigTarget target) {
    return kNames.at(static_cast<std::size_t>(target));
}

std::optional<RuntimeConfigTarget> runtimeConfigTargetFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<RuntimeConfigTarget>(i);
        }
    }
    return std::nullopt;
}

}  // namespace halyard::state
