/*
 * Formats monitor id lists for messages and keeps them free of repeats by linear search.
 */
#include "reset/MonitorIds.hpp"

#include <algorithm>

namespace halyard::reset {

// Ids 3 and 5 give [3, 5]; an empty list gives [].
std::string formatMonitorIds(const std::vector<std::int64_t>& monitorIds) {
    std::string text = "[";
    for (std::size_t i = 0; i < monitorIds.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(monitorIds[i]);
    }
    return text + "]";
}

bool containsMonitorId(const std::vector<std::int64_t>& monitorIds, std::int64_t monitorId) {
    return std::find(monitorIds.begin(), monitorIds.end(), monitorId) != monitorIds.end();
}

// A known id keeps its first position.
void addMonitorId(std::vector<std::int64_t>& monitorIds, std::int64_t monitorId) {
    if (!containsMonitorId(monitorIds, monitorId)) {
        monitorIds.push_back(monitorId);
    }
}

}  // namespace halyard::reset
