#pragma once

#include <string>

#include "state/RuntimeConfigTarget.hpp"

namespace halyard::state {

// That `target` last took the configuration whose hash is `configHash` (the lower-case hex
// SHA-256 of the rendered text).
struct RuntimeConfigApplied {
    RuntimeConfigTarget target = RuntimeConfigTarget::BIRD_LG;
    std::string configHash;

    bool operator==(const RuntimeConfigApplied&) const = default;
};

}  // namespace halyard::state
