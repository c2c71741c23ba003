// The names of an enum's values: one table of {value, name} pairs per enum, looked up both ways.
// Lookups search the table, so its order is free and never has to follow the enumerators.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace halyard::common {

template <typename Enum>
struct EnumName {
    Enum value{};
    std::string_view name;
};

template <typename Enum, std::size_t N>
class EnumNames {
public:
    constexpr explicit EnumNames(const EnumName<Enum> (&entries)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            entries_[i] = entries[i];
        }
    }

    // The name of `value`; std::out_of_range for a value the table leaves out.
    constexpr std::string_view nameOf(Enum value) const {
        for (const auto& entry : entries_) {
            if (entry.value == value) {
                return entry.name;
            }
        }
        throw std::out_of_range("enum value without a name");
    }

    // The value of exactly that name (case-sensitive, untrimmed); nothing for any other text.
    constexpr std::optional<Enum> valueOf(std::string_view name) const {
        for (const auto& entry : entries_) {
            if (entry.name == name) {
                return entry.value;
            }
        }
        return std::nullopt;
    }

private:
    std::array<EnumName<Enum>, N> entries_{};
};

// enumNames<Color>({{Color::RED, "RED"}, {Color::GREEN, "GREEN"}})
template <typename Enum, std::size_t N>
constexpr EnumNames<Enum, N> enumNames(const EnumName<Enum> (&entries)[N]) {
    return EnumNames<Enum, N>(entries);
}

}  // namespace halyard::common
