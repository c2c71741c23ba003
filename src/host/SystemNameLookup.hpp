// The host's resolver (getaddrinfo_a), all the names of a call under kHostNameLookupTimeout.
#pragma once

#include <string>
#include <vector>

#include "host/NameLookup.hpp"

namespace halyard::host {

class SystemNameLookup final : public NameLookup {
public:
    std::vector<std::vector<IpAddress>> lookUp(const std::vector<std::string>& names) override {
        return lookUpHostNames(names, kHostNameLookupTimeout);
    }
};

}  // namespace halyard::host
