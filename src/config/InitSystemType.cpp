#include "config/InitSystemType.hpp"

#include <cctype>

#include "common/EnumNames.hpp"

namespace halyard::config {

namespace {
constexpr auto kNames = common::enumNames<InitSystemType>({
    {InitSystemType::AUTO, "AUTO"},
    {InitSystemType::SYSTEMD, "SYSTEMD"},
    {InitSystemType::OPENRC, "OPENRC"},
    {InitSystemType::RUNIT, "RUNIT"},
});
}  // namespace

std::string toString(InitSystemType type) {
    return std::string(kNames.nameOf(type));
}

std::optional<InitSystemType> parseInitSystemType(std::string_view text) {
    std::string folded;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 && u < 0x80) {
            folded += static_cast<char>(std::toupper(u));
        }
    }
    return kNames.valueOf(folded);
}

}  // namespace halyard::config
