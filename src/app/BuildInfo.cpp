/*
 * Turns the embedded key=value resource into a map and answers lookups from it; a missing resource
 * or key gives an empty optional, not an error.
 */
#include "app/BuildInfo.hpp"

#include "common/Resources.hpp"
#include "common/Text.hpp"

namespace halyard::app {

BuildInfo BuildInfo::parse(std::string_view text) {
    std::map<std::string, std::string> entries;
    for (const auto& rawLine : common::split(text, '\n')) {
        auto line = common::trim(rawLine);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        // Only the first '=' separates, so "a = b=c" stores "b=c" under "a". A repeated key keeps
        // its last value, and a line without '=' was dropped above.
        entries[std::string(common::trim(line.substr(0, eq)))] = std::string(common::trim(line.substr(eq + 1)));
    }
    return BuildInfo(std::move(entries));
}

std::optional<BuildInfo> BuildInfo::embedded() {
    auto resource = common::findResource("/build-info.properties");
    if (!resource) {
        return std::nullopt;
    }
    return parse(*resource);
}

std::optional<std::string> BuildInfo::get(const std::string& key) const {
    if (auto it = entries_.find(key); it != entries_.end()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace halyard::app
