// The host's name resolution as a refresh cycle meets it: the host names of one pass looked up
// together under one bound.
#pragma once

#include <string>
#include <vector>

#include "host/IpText.hpp"

namespace halyard::host {

class NameLookup {
public:
    virtual ~NameLookup() = default;
    // The answers in the order of `names`: the resolver's addresses in its order, empty for a
    // name that does not resolve or has no answer within the bound, which covers the whole call
    // (not each name). Throws common::InterruptedError when the process stop token fires meanwhile.
    virtual std::vector<std::vector<IpAddress>> lookUp(const std::vector<std::string>& names) = 0;
};

}  // namespace halyard::host
