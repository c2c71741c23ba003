/*
 * Hands the values of the contexts to the templates by two routes. The renderWith methods wrap a
 * context in a scope that answers by slot while the template writes its output, and the
 * toTemplateValues methods copy the same values into a JSON object that is read by name. The slot
 * route holds only while the slot enums, the templateNames() lists and the names the template was
 * bound to agree in order. Both routes send a password through the same quoting, so they give the
 * same text. Scopes refer to their context and live for a single rendering.
 */
#include "render/TemplateContexts.hpp"

namespace halyard::render {

namespace {

nlohmann::json listValues(const std::vector<MonitorProtocol>& protocols) {
    auto values = nlohmann::json::array();
    // The JSON type offers no reserve, so this reaches the vector inside; get_ref throws on a type
    // mismatch, so the value must already be an array.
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
    // The result suits a tag with triple braces: a"b becomes a&quot;b here, and a double-brace tag
    // would escape the ampersand again to give a&amp;quot;b.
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
                // Going byte by byte is sound for UTF-8, whose multi-byte sequences never contain
                // the bytes of the three replaced characters.
                out += c;
        }
    }
    return out;
}

// Must list the same characters as the switch in birdQuotedText; one missing here would reach the
// slot route unquoted while the JSON route still replaced it.
bool needsBirdQuoting(const std::string& text) {
    return text.find_first_of("\"\n\r") != std::string::npos;
}

// The fields of the contexts by slot: the order of each one's templateNames().
enum MonitorProtocolSlot { MONITOR_ID, PROTOCOL_NAME, IP_ADDRESS, ASN, PASSWORD };
// Values count from 0, so customerRouterV4, the seventh name, is slot 6. A name added in the
// middle of the list has to be added at the same place here.
enum RibInSlot {
    RIB_IN_ENABLED,
    LG_ENABLED,
    RIB_IN_ROUTER_ID,
    RIB_IN_COLLECTOR_ASN,
    LOC_RIB_NEIGHBOR_IP,
    RIB_IN_BMP_COLLECTOR_IP,
    CUSTOMER_ROUTER_V4,
    CUSTOMER_ROUTER_V6
};
// The same name can have another slot than in the rib-in context: bmpCollectorIp is 5 there and 4
// here, so a template bound for one context must not be rendered with the other.
enum LocRibSlot {
    LOC_RIB_ENABLED,
    LOC_RIB_ROUTER_ID,
    LOC_RIB_COLLECTOR_ASN,
    RIB_IN_NEIGHBOR_IP,
    LOC_RIB_BMP_COLLECTOR_IP
};
enum GobmpSlot { PROXY_BASE_URL, BASIC_AUTH };

// The scopes hold no values of their own: every text is a view into the context, but for a
// password that needs quoting, which is rare.
class MonitorProtocolScope final : public TemplateScope {
public:
    explicit MonitorProtocolScope(const MonitorProtocol& protocol) : protocol_(protocol) {
        // Quoted once per session and kept in the scope, because value() returns a view and the
        // text behind it has to outlive that call.
        if (protocol.password && needsBirdQuoting(*protocol.password)) {
            quotedPassword_ = birdQuotedText(*protocol.password);
        }
    }

    TemplateValue value(const TemplateName& name) const override {
        switch (name.slot) {
            case MONITOR_ID:
                return TemplateValue::ofInteger(protocol_.monitorId);
            case PROTOCOL_NAME:
                return TemplateValue::ofText(protocol_.protocolName);
            case IP_ADDRESS:
                return TemplateValue::ofText(protocol_.ipAddress);
            case ASN:
                return TemplateValue::ofInteger(protocol_.asn);
            case PASSWORD:
                if (!protocol_.password) {
                    // Only a missing password is absent; an empty one is still a text. The JSON
                    // route makes the same distinction by leaving the member out.
                    return TemplateValue::absent();
                }
                return TemplateValue::ofText(quotedPassword_ ? *quotedPassword_ : *protocol_.password);
            default:
                // Reached with slot -1, a name the binding did not find, which then writes
                // nothing.
                return TemplateValue::absent();
        }
    }
    // A session holds no list, so an each block inside its body has no elements to render.
    void forEachElement(const TemplateName&, const std::function<void(const TemplateScope&)>&) const override {}

private:
    const MonitorProtocol& protocol_;
    std::optional<std::string> quotedPassword_;
};

class RibInScope final : public TemplateScope {
public:
    explicit RibInScope(const RibInTemplateContext& context) : context_(context) {}

    TemplateValue value(const TemplateName& name) const override {
        switch (name.slot) {
            case RIB_IN_ENABLED:
                return TemplateValue::ofBoolean(context_.enabled);
            case LG_ENABLED:
                return TemplateValue::ofBoolean(context_.lgEnabled);
            case RIB_IN_ROUTER_ID:
                return TemplateValue::ofText(context_.ribInRouterId);
            case RIB_IN_COLLECTOR_ASN:
                return TemplateValue::ofInteger(context_.collectorAsn);
            case LOC_RIB_NEIGHBOR_IP:
                return TemplateValue::ofText(context_.locRibNeighborIp);
            case RIB_IN_BMP_COLLECTOR_IP:
                return TemplateValue::ofText(context_.bmpCollectorIp);
            case CUSTOMER_ROUTER_V4:
                // Only the size is told here; the elements themselves come from forEachElement,
                // which must recognise the same two slots.
                return TemplateValue::ofList(context_.customerRouterV4.size());
            case CUSTOMER_ROUTER_V6:
                return TemplateValue::ofList(context_.customerRouterV6.size());
            default:
                return TemplateValue::absent();
        }
    }
    void forEachElement(const TemplateName& name,
                        const std::function<void(const TemplateScope&)>& render) const override {
        const std::vector<MonitorProtocol>* list = name.slot == CUSTOMER_ROUTER_V4   ? &context_.customerRouterV4
                                                   : name.slot == CUSTOMER_ROUTER_V6 ? &context_.customerRouterV6
                                                                                     : nullptr;
        if (list == nullptr) {
            return;
        }
        for (const auto& protocol : *list) {
            // The temporary scope lives until this call returns, so a view of its quoted password
            // must be written out before then.
            render(MonitorProtocolScope(protocol));
        }
    }

private:
    const RibInTemplateContext& context_;
};

class LocRibScope final : public TemplateScope {
public:
    explicit LocRibScope(const LocRibTemplateContext& context) : context_(context) {}

    TemplateValue value(const TemplateName& name) const override {
        switch (name.slot) {
            case LOC_RIB_ENABLED:
                return TemplateValue::ofBoolean(context_.enabled);
            case LOC_RIB_ROUTER_ID:
                return TemplateValue::ofText(context_.locRibRouterId);
            case LOC_RIB_COLLECTOR_ASN:
                return TemplateValue::ofInteger(context_.collectorAsn);
            case RIB_IN_NEIGHBOR_IP:
                return TemplateValue::ofText(context_.ribInNeighborIp);
            case LOC_RIB_BMP_COLLECTOR_IP:
                return TemplateValue::ofText(context_.bmpCollectorIp);
            default:
                return TemplateValue::absent();
        }
    }
    void forEachElement(const TemplateName&, const std::function<void(const TemplateScope&)>&) const override {}

private:
    const LocRibTemplateContext& context_;
};

class GobmpScope final : public TemplateScope {
public:
    explicit GobmpScope(const GobmpTemplateContext& context) : context_(context) {}

    TemplateValue value(const TemplateName& name) const override {
        switch (name.slot) {
            case PROXY_BASE_URL:
                return TemplateValue::ofText(context_.proxyBaseUrl);
            case BASIC_AUTH:
                // Passed on unchanged: whether an = in it becomes &#x3D; depends on the template
                // using double or triple braces.
                return TemplateValue::ofText(context_.basicAuth);
            default:
                return TemplateValue::absent();
        }
    }
    void forEachElement(const TemplateName&, const std::function<void(const TemplateScope&)>&) const override {}

private:
    const GobmpTemplateContext& context_;
};

}  // namespace

const TemplateNames& MonitorProtocol::templateNames() {
    // A static, since bound templates need the names to outlive them, and the rib-in names keep a
    // pointer to this object.
    static const TemplateNames names{{"monitorId", "protocolName", "ipAddress", "asn", "password"}};
    return names;
}

const TemplateNames& RibInTemplateContext::templateNames() {
    // Inside an each block only the session names count, so lgEnabled used there gets slot -1 and
    // writes nothing.
    static const TemplateNames names{{"enabled", "lgEnabled", "ribInRouterId", "collectorAsn", "locRibNeighborIp",
                                      "bmpCollectorIp", "customerRouterV4", "customerRouterV6"},
                                     &MonitorProtocol::templateNames()};
    return names;
}

const TemplateNames& LocRibTemplateContext::templateNames() {
    static const TemplateNames names{
        {"enabled", "locRibRouterId", "collectorAsn", "ribInNeighborIp", "bmpCollectorIp"}};
    return names;
}

const TemplateNames& GobmpTemplateContext::templateNames() {
    static const TemplateNames names{{"proxyBaseUrl", "basicAuth"}};
    return names;
}

std::string RibInTemplateContext::renderWith(const HandlebarsTemplate& bound) const {
    // The template must be bound to this type's templateNames(). The temporary scope lasts until
    // apply has returned its own string.
    return bound.apply(RibInScope(*this));
}

std::string LocRibTemplateContext::renderWith(const HandlebarsTemplate& bound) const {
    return bound.apply(LocRibScope(*this));
}

std::string GobmpTemplateContext::renderWith(const HandlebarsTemplate& bound) const {
    return bound.apply(GobmpScope(*this));
}

nlohmann::json MonitorProtocol::toTemplateValues() const {
    // Member by member, in the map's (alphabetical) order, each put at the end: the
    // initializer-list form builds and throws away a two-element array per member, which at
    // thousands of monitors costs more than the rendering itself.
    nlohmann::json::object_t values;
    // The end hint is cheap only while keys arrive in ascending order; a member out of order would
    // still land correctly, but through a full search.
    values.emplace_hint(values.end(), "asn", asn);
    values.emplace_hint(values.end(), "ipAddress", ipAddress);
    values.emplace_hint(values.end(), "monitorId", monitorId);
    if (password) {
        // No check for special characters is needed first: a text without them comes back
        // unchanged.
        values.emplace_hint(values.end(), "password", birdQuotedText(*password));
    }
    values.emplace_hint(values.end(), "protocolName", protocolName);
    return values;
}

nlohmann::json RibInTemplateContext::toTemplateValues() const {
    // Becomes an object only because each entry is a pair starting with a string; a single entry
    // of another shape would make the whole list an array. Order is free here, as lookup is by
    // name.
    return {{"enabled", enabled},
            {"lgEnabled", lgEnabled},
            {"ribInRouterId", ribInRouterId},
            {"collectorAsn", collectorAsn},
            {"locRibNeighborIp", locRibNeighborIp},
            {"bmpCollectorIp", bmpCollectorIp},
            {"customerRouterV4", listValues(customerRouterV4)},
            {"customerRouterV6", listValues(customerRouterV6)}};
}

nlohmann::json LocRibTemplateContext::toTemplateValues() const {
    return {{"enabled", enabled},
            {"locRibRouterId", locRibRouterId},
            {"collectorAsn", collectorAsn},
            {"ribInNeighborIp", ribInNeighborIp},
            {"bmpCollectorIp", bmpCollectorIp}};
}

nlohmann::json GobmpTemplateContext::toTemplateValues() const {
    return {{"proxyBaseUrl", proxyBaseUrl}, {"basicAuth", basicAuth}};
}

}  // namespace halyard::render
