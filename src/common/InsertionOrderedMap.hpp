// A map that iterates in the order in which its keys were first inserted.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halyard::common {

// Assigning to a key that is already present replaces its value and keeps the key's first
// position, which is how the state files and the check-in answer treat repeated ids. Lookups go
// through a hash index so that large inputs with many repeats stay linear.
template <typename Key, typename Value>
class InsertionOrderedMap {
public:
    using value_type = std::pair<Key, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    // Inserts `key` at the end, or replaces the value of a present key in place.
    void put(const Key& key, Value value) {
        auto [position, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) {
            entries_.emplace_back(key, std::move(value));
        } else {
            entries_[position->second].second = std::move(value);
        }
    }

    // Removes `key`; returns whether it was present.
    bool erase(const Key& key) {
        auto position = index_.find(key);
        if (position == index_.end()) {
            return false;
        }
        const std::size_t removed = position->second;
        index_.erase(position);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(removed));
        for (auto& [ignored, offset] : index_) {
            if (offset > removed) {
                --offset;
            }
        }
        return true;
    }

    const_iterator find(const Key& key) const {
        auto position = index_.find(key);
        return position == index_.end() ? entries_.end()
                                        : entries_.begin() + static_cast<std::ptrdiff_t>(position->second);
    }
    bool contains(const Key& key) const { return index_.count(key) != 0; }
    const Value& at(const Key& key) const {
        auto position = index_.find(key);
        if (position == index_.end()) {
            throw std::out_of_range("key not present");
        }
        return entries_[position->second].second;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::vector<Key> keys() const {
        std::vector<Key> result;
        result.reserve(entries_.size());
        for (const auto& entry : entries_) {
            result.push_back(entry.first);
        }
        return result;
    }
    std::vector<Value> values() const {
        std::vector<Value> result;
        result.reserve(entries_.size());
        for (const auto& entry : entries_) {
            result.push_back(entry.second);
        }
        return result;
    }

    // Equal when both hold the same entries in the same order.
    bool operator==(const InsertionOrderedMap& other) const { return entries_ == other.entries_; }

private:
    std::vector<value_type> entries_;
    std::unordered_map<Key, std::size_t> index_;
};

}  // namespace halyard::common
