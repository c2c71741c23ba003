// The template parser of the renderer (the Handlebars subset), and rendering what it accepts
// with a fixed context of the kinds of values the real templates get; rendered from a typed
// context by slot, it must give the text that the same values as a JSON object give.
// max_len: 16384
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "render/HandlebarsTemplate.hpp"
#include "render/TemplateContexts.hpp"

using namespace halyard;

namespace {

// A context with the names of the shipped templates' kind: texts, numbers, booleans, lists.
const nlohmann::json& context() {
    static const nlohmann::json value = [] {
        nlohmann::json monitor = {{"name", "customer_router_12_v4"},
                                  {"ip", "192.0.2.1"},
                                  {"asn", 64512},
                                  {"password", "s3cr<e>t&\"'`="},
                                  {"enabled", true}};
        nlohmann::json empty = nlohmann::json::object();
        return nlohmann::json{{"name", "collector"},
                              {"asn", 4200000000LL},
                              {"enabled", false},
                              {"flag", true},
                              {"text", "<a href='x'>&amp;</a>"},
                              {"items", nlohmann::json::array({monitor, monitor, empty})},
                              {"none", nullptr},
                              {"empty", nlohmann::json::array()}};
    }();
    return value;
}

const render::RibInTemplateContext& ribInContext() {
    static const render::RibInTemplateContext value{
        true,
        false,
        "192.0.2.1",
        0,
        "10.0.0.2",
        "192.0.2.1",
        {render::MonitorProtocol{3, "customer_router_3", "192.0.2.3", 64512, std::nullopt},
         render::MonitorProtocol{-4, "customer_router_-4", "", 0, ""},
         render::MonitorProtocol{5, "customer_router_5", "host.example", 4200000000LL, "a\"b\nc\rd&<>'`="}},
        {render::MonitorProtocol{0, "customer_router_0", "2001:db8::1", 65000, "   "}}};
    return value;
}

// The typed rendering against the JSON one: the same text, or the same program error.
template <typename Context>
void compareTypedWithJson(const render::HandlebarsTemplate& compiled, const Context& context) {
    std::optional<std::string> typed;
    std::optional<std::string> json;
    try {
        typed = context.renderWith(compiled.bound(Context::templateNames()));
    } catch (const common::IllegalStateError&) {
    }
    try {
        json = compiled.apply(context.toTemplateValues());
    } catch (const common::IllegalStateError&) {
    }
    fuzz::check(typed == json, "the typed rendering differs from the JSON one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<render::HandlebarsTemplate> compiled;
    try {
        compiled = render::HandlebarsTemplate::compile(fuzz::asText(data, size), "fuzz.hbs");
    } catch (const common::IllegalStateError&) {
        return 0;
    }
    try {
        (void)compiled->apply(context());
    } catch (const common::IllegalStateError&) {
        // A name given an object or a list under a value tag.
    }
    compareTypedWithJson(*compiled, ribInContext());
    compareTypedWithJson(*compiled, render::LocRibTemplateContext{false, "192.0.2.2", -7, "192.0.2.1", "192.0.2.2"});
    compareTypedWithJson(*compiled, render::GobmpTemplateContext{"http://127.0.0.1:8778/?a=b&c", "QQ=="});
    (void)render::escapeExpression(fuzz::asText(data, size));
    return 0;
}
