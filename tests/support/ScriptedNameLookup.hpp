// A name lookup that answers from a table and records every call; each call stands for one
// bounded wait of the host's resolver. Names not in the table get no answer, as from a name
// server that never replies.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/NameLookup.hpp"

namespace halyard::testing {

class ScriptedNameLookup final : public host::NameLookup {
public:
    std::map<std::string, std::vector<host::IpAddress>> answers;
    std::vector<std::vector<std::string>> calls;

    std::vector<std::vector<host::IpAddress>> lookUp(const std::vector<std::string>& names) override {
        calls.push_back(names);
        std::vector<std::vector<host::IpAddress>> out;
        for (const auto& name : names) {
            const auto answer = answers.find(name);
            out.push_back(answer == answers.end() ? std::vector<host::IpAddress>() : answer->second);
        }
        return out;
    }
};

}  // namespace halyard::testing
