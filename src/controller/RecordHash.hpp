// Hashing over all fields of the controller's value types, so they can key hashed containers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace halyard::controller::detail {

template <typename T>
std::size_t hashOf(const T& value) {
    return std::hash<T>{}(value);
}

template <typename T>
std::size_t hashOf(const std::optional<T>& value) {
    // Distinguishes an absent value from a present one whose own hash happens to be 0.
    return value ? hashOf(*value) * 31 + 1 : 0;
}

template <typename T>
std::size_t hashOf(const std::vector<T>& values);

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename... Ts>
std::size_t hashAll(const Ts&... values) {
    std::size_t seed = 0;
    (hashCombine(seed, hashOf(values)), ...);
    return seed;
}

template <typename T>
std::size_t hashOf(const std::vector<T>& values) {
    std::size_t seed = values.size();
    for (const auto& value : values) {
        hashCombine(seed, hashOf(value));
    }
    return seed;
}

}  // namespace halyard::controller::detail
