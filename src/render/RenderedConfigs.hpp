// The result of one rendering: the three file texts and the protocol name of every monitor
// session of the rib-in text. The texts hold BGP passwords and the Basic value.
#pragma once

#include <string>

#include "render/ProtocolNamesByMonitorId.hpp"

namespace halyard::render {

struct RenderedConfigs {
    std::string ribInConfig;
    std::string locRibConfig;  // rendered also when the loc-rib instance is not managed
    std::string gobmpConfig;
    // "customer_router_<id>_v4" or "_v6": first the IPv4 sessions, then the IPv6 ones, each by
    // ascending id.
    ProtocolNamesByMonitorId birdProtocolNamesByMonitorId;
    // The enabled monitors left out because their address text is blank, too long or holds what
    // no address can hold, each with the name its session would have had: their pending protocol
    // restarts wait for the address instead of being dropped. No id is in both maps: an id listed
    // twice with one usable address has its session.
    ProtocolNamesByMonitorId protocolNamesLeftOutForAddress;

    bool operator==(const RenderedConfigs&) const = default;
};

}  // namespace halyard::render
