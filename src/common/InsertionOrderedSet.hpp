// A set that iterates in the order in which its values were first added.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

namespace halyard::common {

// Adding a value that is already present changes nothing. Membership goes through a hash index,
// so building or probing a set of every monitor of a large collector stays linear.
template <typename Value>
class InsertionOrderedSet {
public:
    using const_iterator = typename std::vector<Value>::const_iterator;

    InsertionOrderedSet() = default;
    explicit InsertionOrderedSet(const std::vector<Value>& values) {
        for (const auto& value : values) {
            add(value);
        }
    }

    // Appends `value` unless present; returns whether it was added.
    bool add(const Value& value) {
        if (!index_.insert(value).second) {
            return false;
        }
        values_.push_back(value);
        return true;
    }

    bool contains(const Value& value) const { return index_.count(value) != 0; }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    const std::vector<Value>& values() const { return values_; }

private:
    std::vector<Value> values_;
    std::unordered_set<Value> index_;
};

}  // namespace halyard::common
