// Turns one check-in's snapshot into the texts of the rib-in and loc-rib BIRD configurations and
// of the BMP collector's environment file, and names the BIRD protocol of every monitor session.
#pragma once

#include <string>
#include <vector>

#include "config/CollectorConfigurationProperties.hpp"
#include "controller/CollectorConfigurationSnapshot.hpp"
#include "host/IpText.hpp"
#include "logging/Logger.hpp"
#include "render/HandlebarsEngine.hpp"
#include "render/HandlebarsTemplate.hpp"
#include "render/RenderedConfigs.hpp"
#include "render/TemplateContexts.hpp"

namespace halyard::render {

class TemplateRenderingService {
public:
    // Compiles the three templates; a missing or unparsable template throws
    // common::IllegalStateError.
    explicit TemplateRenderingService(const config::CollectorConfigurationProperties& properties);
    // The same with the host-name lookup of the address-family test chosen by the caller (tests);
    // an empty function looks nothing up.
    TemplateRenderingService(const config::CollectorConfigurationProperties& properties,
                             host::HostNameLookup nameLookup);

    // `ribInLocalIp` and `locRibLocalIp` are the two BIRD instances' local addresses, `basicAuth`
    // the Basic value (BasicAuthCredentials::toConfigValue); all three are written unchanged.
    // A monitor address is written as given; a monitor whose trimmed address is neither an IP
    // literal nor a host name, or has anything but blanks and tabs around it, is left out with a
    // warning. Throws common::IllegalStateError when the proxy base URL or the Basic value holds
    // white space or a control character.
    RenderedConfigs render(const controller::CollectorConfigurationSnapshot& snapshot, const std::string& ribInLocalIp,
                           const std::string& locRibLocalIp, const std::string& basicAuth) const;

private:
    struct MonitorProtocols {
        std::vector<MonitorProtocol> ipv4;
        std::vector<MonitorProtocol> ipv6;
        // The monitors left out because of their address text (see RenderedConfigs).
        ProtocolNamesByMonitorId leftOutForAddress;
    };

    MonitorProtocols buildMonitorProtocols(const std::vector<const controller::BgpMonitor*>& monitors) const;
    bool isIpv6(const std::string& ipAddress) const;

    const config::CollectorConfigurationProperties& properties_;
    logging::Logger logger_{"halyard.render.TemplateRenderingService"};
    HandlebarsEngine handlebars_;
    HandlebarsTemplate ribInTemplate_;
    HandlebarsTemplate locRibTemplate_;
    HandlebarsTemplate gobmpTemplate_;
    host::HostNameLookup nameLookup_;
};

}  // namespace halyard::render
