// The template parser of the renderer (the Handlebars subset), and rendering what it accepts
// with a fixed context of the kinds of values the real templates get.
// max_len: 16384
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "render/HandlebarsTemplate.hpp"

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
    (void)render::escapeExpression(fuzz::asText(data, size));
    return 0;
}
