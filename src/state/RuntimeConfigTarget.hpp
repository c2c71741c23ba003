// The daemons whose applied configuration is tracked.
#pragma once

#include <optional>
#include <string_view>

namespace halyard::state {

enum class RuntimeConfigTarget {
    BIRD_LG,        // the loc-rib BIRD instance
    BIRD_RIB_IN,    // the rib-in BIRD instance
    BMP_COLLECTOR,  // the BMP collector service
};

// The constant name ("BIRD_RIB_IN"), as the applied-config state file and log lines write it.
std::string_view toName(RuntimeConfigTarget target);
// The target of exactly that name (case-sensitive, untrimmed); nothing for any other text.
std::optional<RuntimeConfigTarget> runtimeConfigTargetFromName(std::string_view name);

}  // namespace halyard::state
