// Folds field hashes into one, for the std::hash of the renderer's value types.
#pragma once

#include <cstddef>
#include <functional>

namespace halyard::render::detail {

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace halyard::render::detail
