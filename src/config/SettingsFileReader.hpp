// Reads one settings file into its entries: properties files in the usual key=value form, YAML
// files with nested maps flattened to dotted keys and list items as key[0], key[1] ...
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyard::config {

// Keys as written, in the order of the file; a key may come more than once (the last one wins).
using SettingEntries = std::vector<std::pair<std::string, std::string>>;

class SettingsFileReader {
public:
    // By the name's ending: ".properties", else YAML (".yaml", ".yml"). Throws common::IoError
    // when the file cannot be read and common::IllegalStateError naming the file when its
    // content is not valid.
    static SettingEntries read(const std::filesystem::path& file);

    // `fileName` only names the file in error messages.
    static SettingEntries parseProperties(std::string_view text, const std::string& fileName);
    static SettingEntries parseYaml(const std::string& text, const std::string& fileName);
};

}  // namespace halyard::config
