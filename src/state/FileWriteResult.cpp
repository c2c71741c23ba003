/*
 * Maps each result to its constant's name; a value outside the enumeration, possible through a
 * cast, gives "UNKNOWN".
 */
#include "state/FileWriteResult.hpp"

namespace halyard::state {

std::string_view toName(FileWriteResult result) {
    switch (result) {
        case FileWriteResult::CREATED:
            return "CREATED";
        case FileWriteResult::UPDATED:
            return "UPDATED";
        case FileWriteResult::UNCHANGED:
            return "UNCHANGED";
    }
    return "UNKNOWN";
}

}  // namespace halyard::state
