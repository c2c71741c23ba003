#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyard::config {

// Which init system's commands supervise the services; AUTO recognises it anew at every use.
enum class InitSystemType { AUTO, SYSTEMD, OPENRC, RUNIT };

std::string toString(InitSystemType type);
// The value's name with letter case ignored and every character other than a letter or digit
// left out ("Open-RC" -> OPENRC); nothing when it names none of the four.
std::optional<InitSystemType> parseInitSystemType(std::string_view text);

}  // namespace halyard::config
