// Decides the local address of the loc-rib BIRD instance: the LOCAL_IP line of the loc-rib BIRD
// service's environment file, else the agent's private address from the check-in answer.
#pragma once

#include <filesystem>
#include <string>

#include "config/CollectorConfigurationProperties.hpp"
#include "logging/Logger.hpp"

namespace halyard::bird {

class LocRibIpResolver {
public:
    explicit LocRibIpResolver(const config::CollectorConfigurationProperties& properties,
                              std::filesystem::path localIpFile = "/etc/bird/envvars-lg");

    // The file's LOCAL_IP when it gives one, else `preferredIp` trimmed when it is not blank.
    // Fails with an IllegalStateError when neither gives an address or when the one chosen is not
    // an IPv4 literal of four dot-separated decimal numbers from 0 to 255 without leading zeros
    // (the text is not quoted in the message); a failure to read an existing file
    // is passed on.
    std::string resolveLocRibIp(const std::string& preferredIp) const;

private:
    std::string readLocalIpFromEnv() const;

    const config::CollectorConfigurationProperties& properties_;
    std::filesystem::path localIpFile_;
    logging::Logger log_{"halyard.bird.LocRibIpResolver"};
};

}  // namespace halyard::bird
