// The values the three configuration templates are rendered with. Field names are the names the
// templates use. MonitorProtocol holds a BGP password and GobmpTemplateContext the Basic value:
// none of these records is ever logged.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/HandlebarsTemplate.hpp"

namespace halyard::render {

// One monitor's BGP session in the rib-in configuration.
struct MonitorProtocol {
    std::int64_t monitorId = 0;
    std::string protocolName;  // "customer_router_<id>", without the address-family suffix
    std::string ipAddress;     // as the snapshot holds it, blanks included, not normalised
    std::int64_t asn = 0;
    std::optional<std::string> password;

    // The values under the templates' names, as a JSON object (the engine's generic form).
    nlohmann::json toTemplateValues() const;
    static const TemplateNames& templateNames();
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

    // The values under the templates' names, as a JSON object (the engine's generic form).
    nlohmann::json toTemplateValues() const;
    // The names the template is bound to (HandlebarsTemplate::bound) to be rendered with renderWith.
    static const TemplateNames& templateNames();
    // `bound` rendered with these values, the same text that toTemplateValues() would give it,
    // read field by field without building a tree of them.
    std::string renderWith(const HandlebarsTemplate& bound) const;
    bool operator==(const RibInTemplateContext&) const = default;
};

struct LocRibTemplateContext {
    bool enabled = false;
    std::string locRibRouterId;
    std::int64_t collectorAsn = 0;
    std::string ribInNeighborIp;
    std::string bmpCollectorIp;

    // The values under the templates' names, as a JSON object (the engine's generic form).
    nlohmann::json toTemplateValues() const;
    // The names the template is bound to (HandlebarsTemplate::bound) to be rendered with renderWith.
    static const TemplateNames& templateNames();
    // `bound` rendered with these values, the same text that toTemplateValues() would give it,
    // read field by field without building a tree of them.
    std::string renderWith(const HandlebarsTemplate& bound) const;
    bool operator==(const LocRibTemplateContext&) const = default;
};

struct GobmpTemplateContext {
    std::string proxyBaseUrl;
    std::string basicAuth;

    // The values under the templates' names, as a JSON object (the engine's generic form).
    nlohmann::json toTemplateValues() const;
    // The names the template is bound to (HandlebarsTemplate::bound) to be rendered with renderWith.
    static const TemplateNames& templateNames();
    // `bound` rendered with these values, the same text that toTemplateValues() would give it,
    // read field by field without building a tree of them.
    std::string renderWith(const HandlebarsTemplate& bound) const;
    bool operator==(const GobmpTemplateContext&) const = default;
};

}  // namespace halyard::render
