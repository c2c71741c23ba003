// The build information resource: key=value lines (build.artifact, build.group, build.name,
// build.time, build.version) compiled into the binary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halyard::app {

class BuildInfo {
public:
    explicit BuildInfo(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}
    // Reads key=value lines; blank lines and lines starting with '#' are skipped.
    static BuildInfo parse(std::string_view text);
    // The build information of this binary, or nothing when the resource is missing.
    static std::optional<BuildInfo> embedded();

    std::optional<std::string> get(const std::string& key) const;
    std::optional<std::string> version() const { return get("build.version"); }

private:
    std::map<std::string, std::string> entries_;
};

}  // namespace halyard::app
