#include "render/TemplateRenderingService.hpp"

#include <algorithm>

namespace halyard::render {

namespace {

// "[a, b]": appended in place, as the line can list thousands of monitors.
template <typename T, typename AppendText>
std::string listText(const std::vector<T>& items, AppendText appendText) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        appendText(text, items[i]);
    }
    text += ']';
    return text;
}

}  // namespace

TemplateRenderingService::TemplateRenderingService(const config::CollectorConfigurationProperties& properties)
    : TemplateRenderingService(properties, [](const std::string& name) { return host::lookUpHostName(name); }) {}

TemplateRenderingService::TemplateRenderingService(const config::CollectorConfigurationProperties& properties,
                                                   host::HostNameLookup nameLookup)
    : properties_(properties),
      ribInTemplate_(handlebars_.compile("bird-rib-in.conf")),
      locRibTemplate_(handlebars_.compile("bird-loc-rib.conf")),
      gobmpTemplate_(handlebars_.compile("gobmp-collector.env")),
      nameLookup_(std::move(nameLookup)) {}

RenderedConfigs TemplateRenderingService::render(const controller::CollectorConfigurationSnapshot& snapshot,
                                                 const std::string& ribInLocalIp, const std::string& locRibLocalIp,
                                                 const std::string& basicAuth) {
    const bool enabled = snapshot.agentEnabled && snapshot.collectorEnabled;
    const bool lgEnabled = properties_.bird.lgEnabled;
    // The enabled monitors (CollectorConfigurationSnapshot::enabledMonitors) by reference: copying
    // thousands of them with their addresses and passwords is wasted work.
    std::vector<const controller::BgpMonitor*> enabledMonitors;
    enabledMonitors.reserve(snapshot.monitors.size());
    for (const auto& monitor : snapshot.monitors) {
        if (monitor.enabled) {
            enabledMonitors.push_back(&monitor);
        }
    }
    auto protocols = buildMonitorProtocols(enabledMonitors);

    std::vector<std::string> renderedProtocolNames;
    renderedProtocolNames.reserve(protocols.ipv4.size() + protocols.ipv6.size());
    for (const auto& protocol : protocols.ipv4) {
        renderedProtocolNames.push_back(protocol.protocolName + "_v4");
    }
    for (const auto& protocol : protocols.ipv6) {
        renderedProtocolNames.push_back(protocol.protocolName + "_v6");
    }
    if (logger_.enabled(spdlog::level::info)) {
        logger_.info("Rendering BIRD configs with " + std::to_string(enabledMonitors.size()) +
                     " enabled monitors. monitorIds=" +
                     listText(enabledMonitors,
                              [](std::string& text, const controller::BgpMonitor* monitor) {
                                  text += std::to_string(monitor->monitorId);
                              }) +
                     " protocols=" +
                     listText(renderedProtocolNames, [](std::string& text, const std::string& name) { text += name; }));
    }

    ProtocolNamesByMonitorId protocolNames;
    for (std::size_t i = 0; i < renderedProtocolNames.size(); ++i) {
        const auto& protocol =
            i < protocols.ipv4.size() ? protocols.ipv4[i] : protocols.ipv6[i - protocols.ipv4.size()];
        protocolNames.put(protocol.monitorId, std::move(renderedProtocolNames[i]));
    }

    const RibInTemplateContext ribInContext{enabled,
                                            lgEnabled,
                                            ribInLocalIp,
                                            snapshot.collectorAsn,
                                            locRibLocalIp,
                                            ribInLocalIp,
                                            std::move(protocols.ipv4),
                                            std::move(protocols.ipv6)};
    const GobmpTemplateContext gobmpContext{properties_.proxy.baseUrl, basicAuth};
    const LocRibTemplateContext locRibContext{enabled && lgEnabled, locRibLocalIp, snapshot.collectorAsn, ribInLocalIp,
                                              locRibLocalIp};

    RenderedConfigs rendered;
    rendered.ribInConfig = ribInTemplate_.apply(ribInContext.toTemplateValues());
    rendered.gobmpConfig = gobmpTemplate_.apply(gobmpContext.toTemplateValues());
    rendered.locRibConfig = locRibTemplate_.apply(locRibContext.toTemplateValues());
    rendered.birdProtocolNamesByMonitorId = std::move(protocolNames);
    return rendered;
}

TemplateRenderingService::MonitorProtocols TemplateRenderingService::buildMonitorProtocols(
    const std::vector<const controller::BgpMonitor*>& monitors) {
    // Sorting pointers keeps the monitors (addresses, passwords) from being copied and moved
    // around; stable, so equal ids keep their answer order.
    auto sorted = monitors;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* left, const auto* right) { return left->monitorId < right->monitorId; });
    MonitorProtocols protocols;
    for (const auto* monitorPointer : sorted) {
        const auto& monitor = *monitorPointer;
        std::string protocolName = "customer_router_" + std::to_string(monitor.monitorId);
        if (!monitor.asn || !monitor.ipAddress) {
            logger_.warn("Skipping monitor " + std::to_string(monitor.monitorId) + ": missing asn or ipAddress");
            continue;
        }
        MonitorProtocol protocol{monitor.monitorId, std::move(protocolName), *monitor.ipAddress, *monitor.asn,
                                 monitor.password};
        (isIpv6(*monitor.ipAddress) ? protocols.ipv6 : protocols.ipv4).push_back(std::move(protocol));
    }
    return protocols;
}

bool TemplateRenderingService::isIpv6(const std::string& ipAddress) const {
    return host::isIpv6Using(ipAddress, nameLookup_);
}

}  // namespace halyard::render
