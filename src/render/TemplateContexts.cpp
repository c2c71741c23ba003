#include "render/TemplateContexts.hpp"

#include "render/HashCombine.hpp"

namespace halyard::render {

namespace {

constexpr const char* kMask = "******";

std::string text(bool value) {
    return value ? "true" : "false";
}

std::string listText(const std::vector<MonitorProtocol>& protocols) {
    std::string out = "[";
    for (std::size_t i = 0; i < protocols.size(); ++i) {
        out += (i > 0 ? ", " : "") + protocols[i].toString();
    }
    return out + "]";
}

nlohmann::json listValues(const std::vector<MonitorProtocol>& protocols) {
    auto values = nlohmann::json::array();
    values.get_ref<nlohmann::json::array_t&>().reserve(protocols.size());
    for (const auto& protocol : protocols) {
        values.push_back(protocol.toTemplateValues());
    }
    return values;
}

// The password as BIRD's quoted string holds it: every character as it is, so that the key BIRD
// signs with is the monitor's own password, except the double quote and line breaks, which a
// BIRD string cannot contain at all; those become entities, so that they can never end the
// string and add statements to the configuration.
std::string birdQuotedText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

nlohmann::json MonitorProtocol::toTemplateValues() const {
    // Member by member, in the map's (alphabetical) order, each put at the end: the
    // initializer-list form builds and throws away a two-element array per member, which at
    // thousands of monitors costs more than the rendering itself.
    nlohmann::json::object_t values;
    values.emplace_hint(values.end(), "asn", asn);
    values.emplace_hint(values.end(), "ipAddress", ipAddress);
    values.emplace_hint(values.end(), "monitorId", monitorId);
    if (password) {
        values.emplace_hint(values.end(), "password", birdQuotedText(*password));
    }
    values.emplace_hint(values.end(), "protocolName", protocolName);
    return values;
}

std::string MonitorProtocol::toString() const {
    return "MonitorProtocol(monitorId=" + std::to_string(monitorId) + ", protocolName=" + protocolName +
           ", ipAddress=" + ipAddress + ", asn=" + std::to_string(asn) + ", password=" + (password ? kMask : "null") +
           ")";
}

nlohmann::json RibInTemplateContext::toTemplateValues() const {
    return {{"enabled", enabled},
            {"lgEnabled", lgEnabled},
            {"ribInRouterId", ribInRouterId},
            {"collectorAsn", collectorAsn},
            {"locRibNeighborIp", locRibNeighborIp},
            {"bmpCollectorIp", bmpCollectorIp},
            {"customerRouterV4", listValues(customerRouterV4)},
            {"customerRouterV6", listValues(customerRouterV6)}};
}

std::string RibInTemplateContext::toString() const {
    return "RibInTemplateContext(enabled=" + text(enabled) + ", lgEnabled=" + text(lgEnabled) +
           ", ribInRouterId=" + ribInRouterId + ", collectorAsn=" + std::to_string(collectorAsn) +
           ", locRibNeighborIp=" + locRibNeighborIp + ", bmpCollectorIp=" + bmpCollectorIp +
           ", customerRouterV4=" + listText(customerRouterV4) + ", customerRouterV6=" + listText(customerRouterV6) +
           ")";
}

nlohmann::json LocRibTemplateContext::toTemplateValues() const {
    return {{"enabled", enabled},
            {"locRibRouterId", locRibRouterId},
            {"collectorAsn", collectorAsn},
            {"ribInNeighborIp", ribInNeighborIp},
            {"bmpCollectorIp", bmpCollectorIp}};
}

std::string LocRibTemplateContext::toString() const {
    return "LocRibTemplateContext(enabled=" + text(enabled) + ", locRibRouterId=" + locRibRouterId +
           ", collectorAsn=" + std::to_string(collectorAsn) + ", ribInNeighborIp=" + ribInNeighborIp +
           ", bmpCollectorIp=" + bmpCollectorIp + ")";
}

nlohmann::json GobmpTemplateContext::toTemplateValues() const {
    return {{"proxyBaseUrl", proxyBaseUrl}, {"basicAuth", basicAuth}};
}

std::string GobmpTemplateContext::toString() const {
    return "GobmpTemplateContext(proxyBaseUrl=" + proxyBaseUrl + ", basicAuth=" + kMask + ")";
}

}  // namespace halyard::render

using halyard::render::detail::hashCombine;

std::size_t std::hash<halyard::render::MonitorProtocol>::operator()(
    const halyard::render::MonitorProtocol& value) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, value.monitorId);
    hashCombine(seed, value.protocolName);
    hashCombine(seed, value.ipAddress);
    hashCombine(seed, value.asn);
    hashCombine(seed, value.password);
    return seed;
}

std::size_t std::hash<halyard::render::RibInTemplateContext>::operator()(
    const halyard::render::RibInTemplateContext& value) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, value.enabled);
    hashCombine(seed, value.lgEnabled);
    hashCombine(seed, value.ribInRouterId);
    hashCombine(seed, value.collectorAsn);
    hashCombine(seed, value.locRibNeighborIp);
    hashCombine(seed, value.bmpCollectorIp);
    for (const auto& protocol : value.customerRouterV4) {
        hashCombine(seed, protocol);
    }
    hashCombine(seed, value.customerRouterV4.size());
    for (const auto& protocol : value.customerRouterV6) {
        hashCombine(seed, protocol);
    }
    hashCombine(seed, value.customerRouterV6.size());
    return seed;
}

std::size_t std::hash<halyard::render::LocRibTemplateContext>::operator()(
    const halyard::render::LocRibTemplateContext& value) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, value.enabled);
    hashCombine(seed, value.locRibRouterId);
    hashCombine(seed, value.collectorAsn);
    hashCombine(seed, value.ribInNeighborIp);
    hashCombine(seed, value.bmpCollectorIp);
    return seed;
}

std::size_t std::hash<halyard::render::GobmpTemplateContext>::operator()(
    const halyard::render::GobmpTemplateContext& value) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, value.proxyBaseUrl);
    hashCombine(seed, value.basicAuth);
    return seed;
}
