#include "render/TemplateRenderingService.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::render {

namespace {

// The longest host name DNS can carry; no IP literal comes near it.
constexpr std::size_t kMaxAddressLength = 253;

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHostNameText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAsciiLetterOrDigit(c) || c == '-' || c == '.'; });
}

// An IP literal that BIRD reads as one value: a zone naming an interface adds letters and a few
// marks, nothing that can end a statement or open a block.
bool isIpLiteralText(std::string_view text, const host::IpLiteralReading& reading) {
    if (reading.kind != host::IpLiteralReading::Kind::ADDRESS) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return isAsciiLetterOrDigit(c) || c == '.' || c == ':' || c == '%' || c == '[' || c == ']' || c == '-' ||
               c == '_';
    });
}

// What may surround the address in the neighbor statement: BIRD reads blanks and tabs as the
// space between two words. A line break, another control character or a Unicode space would
// start a new line or stand in the statement as a character of its own.
bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Why a monitor's address text cannot stand in a neighbor statement, or nothing when it can:
// `address` is `text` trimmed, the part that must be an IP literal or a host name. The text
// itself never goes into the reason: it is the controller's, and may hold anything.
std::optional<std::string> unusableAddressReason(std::string_view text, std::string_view address,
                                                 const host::IpLiteralReading& reading) {
    if (address.empty()) {
        return "is blank";
    }
    if (address.size() > kMaxAddressLength) {
        return "is too long";
    }
    const auto leading = static_cast<std::size_t>(address.data() - text.data());
    const std::string_view before = text.substr(0, leading);
    const std::string_view after = text.substr(leading + address.size());
    const bool onlyBlanksAround = std::all_of(before.begin(), before.end(), isBlankOrTab) &&
                                  std::all_of(after.begin(), after.end(), isBlankOrTab);
    if (onlyBlanksAround && (isIpLiteralText(address, reading) || isHostNameText(address))) {
        return std::nullopt;
    }
    return "contains characters a host name cannot hold";
}

// Each value of the BMP collector's environment file must stay one value on its own line: a
// line break would add a line (and with it a variable), and a blank adds a variable for a shell
// that sources the file.
void requireEnvironmentValue(std::string_view value, const char* what) {
    const bool unsafe = std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (unsafe) {
        throw common::IllegalStateError(std::string(what) +
                                        " holds white space or a control character and cannot be written to the BMP "
                                        "collector environment file");
    }
}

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
      ribInTemplate_(handlebars_.compile("bird-rib-in.conf").bound(RibInTemplateContext::templateNames())),
      locRibTemplate_(handlebars_.compile("bird-loc-rib.conf").bound(LocRibTemplateContext::templateNames())),
      gobmpTemplate_(handlebars_.compile("gobmp-collector.env").bound(GobmpTemplateContext::templateNames())),
      nameLookup_(std::move(nameLookup)) {}

RenderedConfigs TemplateRenderingService::render(const controller::CollectorConfigurationSnapshot& snapshot,
                                                 const std::string& ribInLocalIp, const std::string& locRibLocalIp,
                                                 const std::string& basicAuth) const {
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
    requireEnvironmentValue(properties_.proxy.baseUrl, "The proxy base URL");
    requireEnvironmentValue(basicAuth, "The Basic value");
    const GobmpTemplateContext gobmpContext{properties_.proxy.baseUrl, basicAuth};
    const LocRibTemplateContext locRibContext{enabled && lgEnabled, locRibLocalIp, snapshot.collectorAsn, ribInLocalIp,
                                              locRibLocalIp};

    RenderedConfigs rendered;
    rendered.ribInConfig = ribInContext.renderWith(ribInTemplate_);
    rendered.gobmpConfig = gobmpContext.renderWith(gobmpTemplate_);
    rendered.locRibConfig = locRibContext.renderWith(locRibTemplate_);
    rendered.birdProtocolNamesByMonitorId = std::move(protocolNames);
    // An id listed twice with one usable address has its session: nothing of it was left out.
    for (const auto& [monitorId, protocolName] : protocols.leftOutForAddress) {
        if (!rendered.birdProtocolNamesByMonitorId.contains(monitorId)) {
            rendered.protocolNamesLeftOutForAddress.put(monitorId, protocolName);
        }
    }
    return rendered;
}

TemplateRenderingService::MonitorProtocols TemplateRenderingService::buildMonitorProtocols(
    const std::vector<const controller::BgpMonitor*>& monitors) const {
    // Sorting pointers keeps the monitors (addresses, passwords) from being copied and moved
    // around; stable, so equal ids keep their answer order.
    auto sorted = monitors;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* left, const auto* right) { return left->monitorId < right->monitorId; });
    // Each usable monitor with its family when its address text is a literal as it stands.
    std::vector<std::pair<MonitorProtocol, std::optional<bool>>> usable;
    usable.reserve(sorted.size());
    MonitorProtocols protocols;
    for (const auto* monitorPointer : sorted) {
        const auto& monitor = *monitorPointer;
        std::string protocolName = "customer_router_" + std::to_string(monitor.monitorId);
        if (!monitor.asn || !monitor.ipAddress) {
            logger_.warn("Skipping monitor " + std::to_string(monitor.monitorId) + ": missing asn or ipAddress");
            continue;
        }
        const std::string& text = *monitor.ipAddress;
        // Checked trimmed, written as given: blanks around the address are harmless in the
        // statement, and the controller's text reaches the file unchanged or not at all.
        const std::string_view address = common::trim(text);
        // Read once: the literal decides both whether the text may stand in the file and, when
        // nothing surrounds it, its family.
        const auto reading = host::readIpLiteral(address);
        if (const auto reason = unusableAddressReason(text, address, reading)) {
            logger_.warn("Skipping monitor " + std::to_string(monitor.monitorId) + ": ipAddress " + *reason);
            // Such a text is no literal BIRD could read and no name that resolves: the colon
            // decides, and the controller's text is not handed to the resolver.
            const bool ipv6 = host::isIpv6Using(text, host::HostNameLookup());
            protocols.leftOutForAddress.put(monitor.monitorId, protocolName + (ipv6 ? "_v6" : "_v4"));
            continue;
        }
        const bool literalAsItStands =
            reading.kind == host::IpLiteralReading::Kind::ADDRESS && address.size() == text.size();
        const std::optional<bool> literalIsIpv6 =
            literalAsItStands ? std::optional<bool>(reading.address.isIpv6()) : std::nullopt;
        usable.push_back(
            {MonitorProtocol{monitor.monitorId, std::move(protocolName), text, *monitor.asn, monitor.password},
             literalIsIpv6});
    }
    // The family test of a host name looks it up: those of all the monitors together.
    std::vector<std::string_view> names;
    for (const auto& [protocol, literalIsIpv6] : usable) {
        if (!literalIsIpv6) {
            names.push_back(protocol.ipAddress);
        }
    }
    if (!names.empty()) {
        nameLookup_.lookUpAhead(names);
    }
    for (auto& [protocol, literalIsIpv6] : usable) {
        const bool ipv6 = literalIsIpv6 ? *literalIsIpv6 : isIpv6(protocol.ipAddress);
        (ipv6 ? protocols.ipv6 : protocols.ipv4).push_back(std::move(protocol));
    }
    return protocols;
}

bool TemplateRenderingService::isIpv6(const std::string& ipAddress) const {
    return host::isIpv6Using(ipAddress, nameLookup_);
}

}  // namespace halyard::render
