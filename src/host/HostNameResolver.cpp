/*
 * Answers host name lookups from answers_, which lookUpAhead fills for many names in one call and
 * addressesOf fills singly on a miss. Empty results are kept as well, so a name without addresses
 * is not asked for again while its entry stands.
 */
#include "host/HostNameResolver.hpp"

#include <unordered_set>

#include "common/Text.hpp"

namespace halyard::host {

void HostNameResolver::lookUpAhead(const std::vector<std::string_view>& texts) {
    std::vector<std::string> names;
    // Holds views into the caller's texts rather than into names, whose strings can move as it
    // grows.
    std::unordered_set<std::string_view> seen;
    for (const auto text : texts) {
        const std::string_view name = common::trim(text);
        if (needsHostNameLookup(name) && !answers_.contains(std::string(name)) && seen.insert(name).second) {
            names.emplace_back(name);
        }
    }
    if (names.empty()) {
        return;
    }
    auto answers = nameLookup_.lookUp(names);
    // Pads a short reply with empty address lists: 2 answers for 3 names become 3, keeping
    // answers[i] in range.
    answers.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        answers_.insert_or_assign(std::move(names[i]), std::move(answers[i]));
    }
}

std::vector<IpAddress> HostNameResolver::addressesOf(const std::string& name) {
    // No resolver would look these up: a host name holds no white space (the family test of an
    // address with blanks around it asks with the text as given).
    if (name.empty() || name.find('\0') != std::string::npos ||
        name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
        return {};
    }
    const auto kept = answers_.find(name);
    if (kept != answers_.end()) {
        return kept->second;
    }
    auto answers = nameLookup_.lookUp({name});
    auto addresses = answers.empty() ? std::vector<IpAddress>() : std::move(answers.front());
    answers_.insert_or_assign(name, addresses);
    return addresses;
}

HostNameLookup HostNameResolver::lookup() {
    // Both callbacks capture this, so the returned object must not be used after the resolver is
    // gone.
    return HostNameLookup([this](const std::string& name) { return addressesOf(name); },
                          [this](const std::vector<std::string_view>& texts) { lookUpAhead(texts); });
}

}  // namespace halyard::host
