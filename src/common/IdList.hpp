// How log lines write a collection of monitor ids: "[3, 17]", "[]" when empty.
#pragma once

#include <cstdint>
#include <string>

namespace halyard::common {

template <typename Ids>
std::string formatIds(const Ids& ids) {
    std::string text = "[";
    bool first = true;
    for (std::int64_t id : ids) {
        if (!first) {
            text += ", ";
        }
        text += std::to_string(id);
        first = false;
    }
    return text + "]";
}

}  // namespace halyard::common
