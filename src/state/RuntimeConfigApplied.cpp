/*
 * Renders the record as text, with the target by its constant name.
 */
#include "state/RuntimeConfigApplied.hpp"

namespace halyard::state {

std::string RuntimeConfigApplied::toString() const {
    return "RuntimeConfigApplied(target=" + std::string(toName(target)) + ", configHash=" + configHash + ")";
}

}  // namespace halyard::state
