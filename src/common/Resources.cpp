/*
 * Looks a path up by exact comparison with each table entry in turn; an entry with a null path
 * ends the table.
 */
#include "common/Resources.hpp"

namespace halyard::common {

std::optional<std::string_view> findResource(std::string_view path) {
    for (const auto* entry = detail::kEmbeddedResources; entry->path != nullptr; ++entry) {
        if (path == entry->path) {
            return std::string_view(entry->data, entry->size);
        }
    }
    return std::nullopt;
}

}  // namespace halyard::common
