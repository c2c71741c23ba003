// The map from monitor id to the full BIRD protocol name of its session, iterated in the order
// in which the ids were first put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halyard::render {

class ProtocolNamesByMonitorId {
public:
    using Entry = std::pair<std::int64_t, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    ProtocolNamesByMonitorId() = default;
    // Puts the entries in order (see put).
    ProtocolNamesByMonitorId(std::initializer_list<Entry> entries);

    // An id that is already there keeps its position and takes the new name.
    void put(std::int64_t monitorId, std::string protocolName);

    // The name of `monitorId`, or nullptr when it has none.
    const std::string* find(std::int64_t monitorId) const;
    bool contains(std::int64_t monitorId) const { return find(monitorId) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    bool operator==(const ProtocolNamesByMonitorId&) const = default;

private:
    std::vector<Entry> entries_;
    // Position of each id in `entries_`: a collector can carry thousands of monitors, and the
    // rendering puts every one of them.
    std::unordered_map<std::int64_t, std::size_t> positions_;
};

}  // namespace halyard::render
