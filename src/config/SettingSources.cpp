/*
 * Collects settings from the command line, the environment and settings files into one list of
 * sources ordered by precedence, and answers lookups from it. gather builds the list once: plain
 * files must be in place before the active profiles can be looked up, and only then are the
 * profile files read and inserted above them. A lookup reduces the key to a canonical spelling,
 * takes the first source that has it and expands ${...} references against the whole list. Values
 * are stored raw, so a reference sees overrides from higher sources.
 */
#include "config/SettingSources.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "config/SettingsFileReader.hpp"

namespace halyard::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProfilesKey = "profiles.active";

// Within one directory the framework we mirror lets .properties win over .yml over .yaml.
constexpr std::string_view kExtensions[] = {".properties", ".yml", ".yaml"};

// The directories searched for settings files, highest precedence first: each directory
// directly below ./config/ (hidden ones skipped; ordered by name, the later name winning),
// then ./config/, then the working directory itself. This is the order of the framework whose
// behaviour operators know: the more specific location overrides the more general one.
std::vector<fs::path> searchDirectories(const fs::path& workingDirectory) {
    std::vector<fs::path> directories;
    fs::path configDirectory = workingDirectory / "config";
    std::error_code error;
    // The error-code form yields false for a missing directory, so having no config directory is
    // normal and leaves just the working directory.
    if (fs::is_directory(configDirectory, error)) {
        std::vector<fs::path> children;
        fs::directory_iterator it(configDirectory, error);
        if (error) {
            throw common::IoError("Cannot list settings directory '" + configDirectory.string() +
                                  "': " + error.message());
        }
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) {
                throw common::IoError("Cannot list settings directory '" + configDirectory.string() +
                                      "': " + error.message());
            }
            // A separate error code means that a child whose type cannot be determined is skipped
            // instead of failing the listing.
            std::error_code typeError;
            std::string name = it->path().filename().string();
            if (!name.empty() && name.front() != '.' && it->is_directory(typeError)) {
                children.push_back(it->path());
            }
        }
        // Sorted descending because earlier means stronger: with config/a and config/b the result
        // is config/b, config/a, config, then the working directory.
        std::sort(children.begin(), children.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
        directories.insert(directories.end(), children.begin(), children.end());
        directories.push_back(configDirectory);
    }
    directories.push_back(workingDirectory);
    return directories;
}

// The settings files named `baseName` plus an extension in the search directories, highest
// precedence first.
std::vector<fs::path> settingsFiles(const std::vector<fs::path>& directories, const std::string& baseName) {
    std::vector<fs::path> files;
    for (const auto& directory : directories) {
        for (auto extension : kExtensions) {
            fs::path file = directory / (baseName + std::string(extension));
            std::error_code error;
            if (fs::is_regular_file(file, error)) {
                files.push_back(file);
            }
        }
    }
    return files;
}

// Turns a comma-separated list into distinct names, each keeping the place of its first
// occurrence: " a, ,b,a" gives "a" and "b". The order matters, since gather lets later profiles
// win.
std::vector<std::string> parseProfiles(const std::string& list) {
    std::vector<std::string> profiles;
    for (const auto& piece : common::split(list, ',')) {
        std::string profile = common::trimmed(piece);
        if (profile.empty() || std::find(profiles.begin(), profiles.end(), profile) != profiles.end()) {
            continue;
        }
        // The name becomes part of a file name; a slash would make it a path elsewhere.
        if (profile.find('/') != std::string::npos || profile.find('\0') != std::string::npos) {
            throw common::IllegalStateError("Invalid profile name '" + profile + "' in setting '" +
                                            std::string(kProfilesKey) + "'");
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

// Where a ${...} reference that starts at `open` (the "$") ends: the index of its "}", with
// inner braces balanced, or npos when it is not closed.
std::size_t referenceEnd(std::string_view text, std::size_t open) {
    int depth = 0;
    // Starts past the "${" so that its own brace is not counted. In "${a:${b}}" the inner brace
    // raises the depth to 1, index 7 lowers it again and index 8 is returned.
    for (std::size_t i = open + 2; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (depth == 0) {
                return i;
            }
            --depth;
        }
    }
    return std::string_view::npos;
}

// The first ":" of a reference's inside that is not inside a nested reference.
std::size_t fallbackSeparator(std::string_view inside) {
    // Counting braces skips colons that belong to a nested reference: in "${x:1}:2" the colon at
    // index 3 is passed over and the one at index 6 is returned.
    int depth = 0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '{') {
            ++depth;
        } else if (inside[i] == '}') {
            --depth;
        } else if (inside[i] == ':' && depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// Drops hyphens and lowers ASCII letters, so "halyard.proxy.base-url" and "halyard.proxy.baseUrl"
// both become "halyard.proxy.baseurl". Dots and underscores stay. Stored keys and looked-up keys
// must both pass through here to meet.
std::string SettingSources::canonicalKey(std::string_view key) {
    std::string canonical;
    canonical.reserve(key.size());
    for (char c : key) {
        if (c != '-') {
            canonical += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return canonical;
}

// Later entries win within a source: a repeated key redirects the map to the new index, while the
// old entry stays in the vector. Indices, unlike pointers, stay right when the vector grows or the
// Source is copied.
void SettingSources::Source::add(Entry entry, bool byOwnName) {
    std::size_t index = entries.size();
    byCanonicalKey[canonicalKey(entry.key)] = index;
    if (byOwnName) {
        byName[entry.name] = index;
    }
    entries.push_back(std::move(entry));
}

// The exact name is tried first, which lets a reference name a variable as it is spelled:
// "APP_HOME" has the canonical form "app_home", but the variable's key is stored as "app.home".
// Only sources filled with byOwnName have such names.
const SettingSources::Entry* SettingSources::Source::find(std::string_view name, const std::string& canonical) const {
    if (!byName.empty()) {
        if (auto it = byName.find(std::string(name)); it != byName.end()) {
            return &entries[it->second];
        }
    }
    if (auto it = byCanonicalKey.find(canonical); it != byCanonicalKey.end()) {
        return &entries[it->second];
    }
    return nullptr;
}

// Precedence, highest first:
//   1. command-line arguments "--key=value";
//   2. environment variables;
//   3. the profile files "application-<profile>.*", the last listed profile first, each in the
//      search directories in their order (see searchDirectories);
//   4. the plain files "application.*" in the search directories in their order.
// A profile file thus overrides every plain file, wherever either lies.
SettingSources SettingSources::gather(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                      const fs::path& workingDirectory) {
    SettingSources result;

    Source commandLine{"command line", {}, {}, {}};
    for (const auto& arg : args) {
        if (!common::startsWith(arg, "--")) {
            continue;
        }
        std::size_t equals = arg.find('=');
        // Position 2 means "--=value", an empty key. Arguments without "=" are ignored too, so a
        // bare "--flag" sets nothing.
        if (equals == std::string::npos || equals == 2) {
            continue;
        }
        std::string key = arg.substr(2, equals - 2);
        commandLine.add(Entry{key, key, arg.substr(equals + 1)}, false);
    }
    // The command line takes index 0 and the environment index 1, even when empty; the insertion
    // of the profile files further down counts on that.
    result.sources_.push_back(std::move(commandLine));

    Source environmentSource{"environment", {}, {}, {}};
    for (const auto& variable : environment) {
        std::size_t equals = variable.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        std::string name = variable.substr(0, equals);
        // HALYARD_SYSLOG_APPNAME becomes "halyard.syslog.appname", which is also the canonical
        // form of "halyard.syslog.app-name". An underscore always turns into a dot, so it cannot
        // stand for a hyphen.
        std::string key = common::toLowerAscii(name);
        std::replace(key.begin(), key.end(), '_', '.');
        environmentSource.add(Entry{name, key, variable.substr(equals + 1)}, true);
    }
    result.sources_.push_back(std::move(environmentSource));

    auto directories = searchDirectories(workingDirectory);
    // Keeps the order of the files given and makes one source per file, even for a file without
    // entries.
    auto readFiles = [](const std::vector<fs::path>& files) {
        std::vector<Source> sources;
        for (const auto& file : files) {
            Source source{file.string(), {}, {}, {}};
            for (auto& [key, value] : SettingsFileReader::read(file)) {
                source.add(Entry{key, key, std::move(value)}, false);
            }
            sources.push_back(std::move(source));
        }
        return sources;
    };
    auto plainSources = readFiles(settingsFiles(directories, "application"));
    result.sources_.insert(result.sources_.end(), plainSources.begin(), plainSources.end());

    // The profiles come from the sources gathered so far; profile files are read afterwards
    // and slot in above the plain files.
    if (auto list = result.get(kProfilesKey)) {
        result.activeProfiles_ = parseProfiles(*list);
    }
    std::vector<Source> profileSources;
    // Walks backwards so that the last listed profile lands first: for "a,b" the order is command
    // line, environment, files of b, files of a, plain files.
    for (auto profile = result.activeProfiles_.rbegin(); profile != result.activeProfiles_.rend(); ++profile) {
        auto sources = readFiles(settingsFiles(directories, "application-" + *profile));
        profileSources.insert(profileSources.end(), sources.begin(), sources.end());
    }
    result.sources_.insert(result.sources_.begin() + 2, profileSources.begin(), profileSources.end());
    return result;
}

// The first source with the key decides, even if its value is empty. The pointer refers into
// sources_ and is good only while that list is unchanged.
const SettingSources::Entry* SettingSources::findRaw(std::string_view name) const {
    std::string canonical = canonicalKey(name);
    for (const auto& source : sources_) {
        if (const Entry* entry = source.find(name, canonical)) {
            return entry;
        }
    }
    return nullptr;
}

// Copies `text` and replaces each ${name} or ${name:fallback} in it. `chain` holds the entries
// being expanded at this moment, outermost first, and settingKey serves only the error message.
// For "${a:${b}}" the inside is "a:${b}"; if a is not set, "${b}" is resolved in turn.
std::string SettingSources::resolve(std::string_view text, std::string_view settingKey,
                                    std::vector<const Entry*>& chain) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find("${", i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        std::size_t close = referenceEnd(text, open);
        if (close == std::string_view::npos) {
            // An unclosed reference is no error: the rest of the text is kept as it stands.
            out.append(text.substr(open));
            break;
        }
        std::string_view inside = text.substr(open + 2, close - open - 2);
        std::size_t separator = fallbackSeparator(inside);
        // The name is resolved too, so it may be put together from other references. With no
        // separator, npos makes substr take the whole inside.
        std::string name = resolve(inside.substr(0, separator), settingKey, chain);
        if (const Entry* entry = findRaw(name)) {
            // Entries are compared by address, so two spellings of one key still count as the same
            // entry. Without this test, a value that leads back to itself would recurse without
            // end.
            if (std::find(chain.begin(), chain.end(), entry) != chain.end()) {
                throw common::IllegalStateError("Circular placeholder reference '" + name + "' in setting '" +
                                                std::string(settingKey) + "'");
            }
            chain.push_back(entry);
            out += resolve(entry->value, settingKey, chain);
            // Removing the entry again limits the test to the current path, so "${a}-${a}" is
            // allowed.
            chain.pop_back();
        } else if (separator != std::string_view::npos) {
            out += resolve(inside.substr(separator + 1), settingKey, chain);
        } else {
            // An unknown name without a fallback stays in the output literally, braces included.
            out.append(text.substr(open, close + 1 - open));
        }
        i = close + 1;
    }
    return out;
}

std::optional<std::string> SettingSources::get(std::string_view key) const {
    const Entry* entry = findRaw(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    // Starting the chain with the entry itself catches a value that refers directly to its own
    // key.
    std::vector<const Entry*> chain{entry};
    return resolve(entry->value, key, chain);
}

std::vector<std::string> SettingSources::activeProfiles() const {
    return activeProfiles_;
}

// Lists the effective settings under a prefix, each key once, with the value get would return and
// the spelling used by the winning source. The prefix is compared as canonical text, so "halyard"
// also matches a key such as "halyardx"; end it with a dot to stay below one node.
std::vector<std::pair<std::string, std::string>> SettingSources::entriesWithPrefix(std::string_view prefix) const {
    std::string canonicalPrefix = canonicalKey(prefix);
    std::unordered_set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& source : sources_) {
        for (std::size_t index = 0; index < source.entries.size(); ++index) {
            const Entry& entry = source.entries[index];
            std::string canonical = canonicalKey(entry.key);
            // The order of the tests matters: the index test passes over entries replaced by a
            // later duplicate in the same source, and `seen` is filled only after it, so a
            // replaced entry cannot block the one that won. Sources run from strongest to weakest,
            // so the first key seen is the one to keep.
            if (!common::startsWith(canonical, canonicalPrefix) || source.byCanonicalKey.at(canonical) != index ||
                !seen.insert(canonical).second) {
                continue;
            }
            std::vector<const Entry*> chain{&entry};
            result.emplace_back(entry.key, resolve(entry.value, entry.key, chain));
        }
    }
    return result;
}

// Names come in order of precedence, strongest first.
std::vector<std::string> SettingSources::sourceNames() const {
    std::vector<std::string> names;
    for (const auto& source : sources_) {
        names.push_back(source.name);
    }
    return names;
}

}  // namespace halyard::config
