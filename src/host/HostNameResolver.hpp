// Host-name answers for the IP text functions during one refresh cycle. A name server that does
// not answer costs the lookup bound once per pass (the names a pass is about to normalise are
// looked up together) and a name is looked up once per cycle (its answer, or the lack of one, is
// kept until the cycle ends). Nothing is kept from one cycle to the next: answers may change.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/IpText.hpp"
#include "host/NameLookup.hpp"

namespace halyard::host {

class HostNameResolver {
public:
    explicit HostNameResolver(NameLookup& nameLookup) : nameLookup_(nameLookup) {}
    HostNameResolver(const HostNameResolver&) = delete;
    HostNameResolver& operator=(const HostNameResolver&) = delete;

    // The span of one cycle: answers are forgotten when it begins and when it ends.
    class Cycle {
    public:
        explicit Cycle(HostNameResolver& resolver) : resolver_(resolver) { resolver_.forgetAnswers(); }
        ~Cycle() { resolver_.forgetAnswers(); }
        Cycle(const Cycle&) = delete;
        Cycle& operator=(const Cycle&) = delete;

    private:
        HostNameResolver& resolver_;
    };
    [[nodiscard]] Cycle cycle() { return Cycle(*this); }

    // Looks up, in one call of the name lookup, every host name among `texts` (trimmed as
    // normalisation trims them; literals and blank texts need none) that has no answer yet.
    void lookUpAhead(const std::vector<std::string_view>& texts);
    // The answer for one name: the one kept, else a lookup of that name alone.
    std::vector<IpAddress> addressesOf(const std::string& name);
    // This resolver as the IP text functions take it.
    HostNameLookup lookup();

    void forgetAnswers() { answers_.clear(); }

private:
    NameLookup& nameLookup_;
    std::unordered_map<std::string, std::vector<IpAddress>> answers_;
};

}  // namespace halyard::host
