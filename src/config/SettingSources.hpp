// The setting sources of one start-up, highest precedence first: the command line, the
// environment, then the "application" settings files of the active profiles and the plain ones.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halyard::config {

// Keys are matched in a relaxed way: letter case and hyphens do not count, so
// `halyard.bird.lgEnabled` names `halyard.bird.lg-enabled`. An environment variable stands for
// the key written in upper case with "." as "_" and without hyphens (HALYARD_BIRD_LGENABLED),
// and also for its own name, so ${HOME} finds HOME.
//
// Values may refer to other settings and environment variables as ${name} or ${name:fallback};
// references are replaced when a value is read, in the fallback and in the name too. A
// reference that nothing resolves and that has no fallback stays in the text as written (a
// text setting keeps it, any other fails to convert and names it); a reference that leads back
// to itself is refused with an error naming the setting being read.
class SettingSources {
public:
    // No settings at all: every lookup finds nothing.
    SettingSources() = default;

    // `args`: only arguments "--key=value" count, split at the first "="; a key given twice
    // takes the later value. `environment`: "NAME=value" entries, as in environ.
    // Settings files are looked up relative to `workingDirectory`; see the .cpp for their order.
    // Throws common::IoError for a file or directory that cannot be read, and
    // common::IllegalStateError for a settings file whose content is not valid (naming the
    // file), for a profile name that cannot be part of a file name, and for a circular
    // reference in `profiles.active`.
    static SettingSources gather(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                 const std::filesystem::path& workingDirectory);

    // The value of the highest-precedence source that has `key`, references replaced; an empty
    // text is a value. Throws common::IllegalStateError on a circular reference.
    std::optional<std::string> get(std::string_view key) const;

    // The profiles listed, comma-separated, in `profiles.active` (PROFILES_ACTIVE) of the command
    // line, the environment or a plain settings file, in their order, blanks trimmed, empty names
    // and repeats left out. A profile's own file cannot activate more profiles.
    std::vector<std::string> activeProfiles() const;

    // Every setting whose key starts with `prefix` (relaxed), one per key, each from the source
    // that wins for it, highest-precedence source first, values resolved. Keys are as written;
    // an environment variable's key is its dotted lower-case form (LOGGING_LEVEL_ROOT ->
    // "logging.level.root").
    std::vector<std::pair<std::string, std::string>> entriesWithPrefix(std::string_view prefix) const;

    // Where each source came from, highest precedence first: "command line", "environment" and
    // the settings files' paths. For diagnostics.
    std::vector<std::string> sourceNames() const;

    // The form in which keys are compared: ASCII lower case, hyphens left out.
    static std::string canonicalKey(std::string_view key);

private:
    struct Entry {
        std::string name;  // as written; an environment variable's own name
        std::string key;   // as reported; an environment variable's dotted lower-case form
        std::string value;
    };
    struct Source {
        std::string name;
        std::vector<Entry> entries;
        // The winning (last) entry of each canonical key.
        std::unordered_map<std::string, std::size_t> byCanonicalKey;
        // Environment variables by their own name.
        std::unordered_map<std::string, std::size_t> byName;

        void add(Entry entry, bool byOwnName);
        const Entry* find(std::string_view name, const std::string& canonical) const;
    };

    const Entry* findRaw(std::string_view name) const;
    std::string resolve(std::string_view text, std::string_view settingKey, std::vector<const Entry*>& chain) const;

    std::vector<Source> sources_;
    std::vector<std::string> activeProfiles_;
};

}  // namespace halyard::config
