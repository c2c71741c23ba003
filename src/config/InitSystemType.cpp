/*
 * Converts init system values to names and back. Parsing compares with what toString returns, so a
 * new enumerator needs a case in the switch and a place in the parser's list.
 */
#include "config/InitSystemType.hpp"

#include <cctype>

namespace halyard::config {

std::string toString(InitSystemType type) {
    switch (type) {
        case InitSystemType::AUTO:
            return "AUTO";
        case InitSystemType::SYSTEMD:
            return "SYSTEMD";
        case InitSystemType::OPENRC:
            return "OPENRC";
        case InitSystemType::RUNIT:
            return "RUNIT";
    }
    return "AUTO";
}

std::optional<InitSystemType> parseInitSystemType(std::string_view text) {
    std::string folded;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // The 0x80 bound keeps out non-ASCII bytes that some locales count as letters. Text
        // without letters or digits folds to "" and matches nothing.
        if (std::isalnum(u) != 0 && u < 0x80) {
            folded += static_cast<char>(std::toupper(u));
        }
    }
    for (auto type : {InitSystemType::AUTO, InitSystemType::SYSTEMD, InitSystemType::OPENRC, InitSystemType::RUNIT}) {
        if (folded == toString(type)) {
            return type;
        }
    }
    return std::nullopt;
}

}  // namespace halyard::config
