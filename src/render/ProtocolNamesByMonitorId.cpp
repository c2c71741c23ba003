/*
 * Keeps the names in a vector in first-put order, beside a hash map from each id to its index
 * there.
 */
#include "render/ProtocolNamesByMonitorId.hpp"

namespace halyard::render {

ProtocolNamesByMonitorId::ProtocolNamesByMonitorId(std::initializer_list<Entry> entries) {
    for (const auto& [monitorId, protocolName] : entries) {
        put(monitorId, protocolName);
    }
}

void ProtocolNamesByMonitorId::put(std::int64_t monitorId, std::string protocolName) {
    // The size before insertion is the new entry's index: putting (7, a), (9, b), (7, c) leaves 7
    // with c, then 9 with b.
    auto [position, inserted] = positions_.try_emplace(monitorId, entries_.size());
    if (inserted) {
        entries_.emplace_back(monitorId, std::move(protocolName));
    } else {
        entries_[position->second].second = std::move(protocolName);
    }
}

const std::string* ProtocolNamesByMonitorId::find(std::int64_t monitorId) const {
    auto position = positions_.find(monitorId);
    // Points into the vector, so a later put of a new id can invalidate it.
    return position == positions_.end() ? nullptr : &entries_[position->second].second;
}

}  // namespace halyard::render
