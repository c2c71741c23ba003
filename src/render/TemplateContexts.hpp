// The values the three configuration templates are rendered with. Field names are the names the
// templates use. MonitorProtocol holds a BGP password and GobmpTemplateContext the Basic value:
// toString() masks both, and none of these records is ever logged.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard::render {

// One monitor's BGP session in the rib-in configuration.
struct MonitorProtocol {
    std::int64_t monitorId = 0;
    std::string protocolName;  // "customer_router_<id>", without the address-family suffix
    std::string ipAddress;     // as the snapshot holds it, trimmed (an IP literal or a host name), not normalised
    std::int64_t asn = 0;
    std::optional<std::string> password;

    nlohmann::json toTemplateValues() const;
    std::string toString() const;
    bool operator==(const MonitorProtocol&) const = default;
};

struct RibInTemplateContext {
    bool enabled = false;
    bool lgEnabled = false;
    std::string ribInRouterId;
    std::int64_t collectorAsn = 0;
    std::string locRibNeighborIp;
    std::string bmpCollectorIp;
    std::vector<MonitorProtocol> customerRouterV4;
    std::vector<MonitorProtocol> customerRouterV6;

    nlohmann::json toTemplateValues() const;
    std::string toString() const;
    bool operator==(const RibInTemplateContext&) const = default;
};

struct LocRibTemplateContext {
    bool enabled = false;
    std::string locRibRouterId;
    std::int64_t collectorAsn = 0;
    std::string ribInNeighborIp;
    std::string bmpCollectorIp;

    nlohmann::json toTemplateValues() const;
    std::string toString() const;
    bool operator==(const LocRibTemplateContext&) const = default;
};

struct GobmpTemplateContext {
    std::string proxyBaseUrl;
    std::string basicAuth;

    nlohmann::json toTemplateValues() const;
    std::string toString() const;
    bool operator==(const GobmpTemplateContext&) const = default;
};

}  // namespace halyard::render

template <>
struct std::hash<halyard::render::MonitorProtocol> {
    std::size_t operator()(const halyard::render::MonitorProtocol& value) const noexcept;
};
template <>
struct std::hash<halyard::render::RibInTemplateContext> {
    std::size_t operator()(const halyard::render::RibInTemplateContext& value) const noexcept;
};
template <>
struct std::hash<halyard::render::LocRibTemplateContext> {
    std::size_t operator()(const halyard::render::LocRibTemplateContext& value) const noexcept;
};
template <>
struct std::hash<halyard::render::GobmpTemplateContext> {
    std::size_t operator()(const halyard::render::GobmpTemplateContext& value) const noexcept;
};
