// Rendering the three configuration texts from a snapshot of 100, 1,000 and 10,000 enabled
// monitors (nine in ten on IPv4, one in three with a password): the whole render, the three
// templates alone from contexts built beforehand, and the floor beside them, the same three texts
// written by plain appends into reserved strings, as no template engine can beat.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "bench/support/MonitorFleet.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "render/TemplateRenderingService.hpp"

namespace {

using halyard::bench::MonitorFleet;
using namespace halyard::render;

// These inputs go both into the contexts built by hand and into the real renderer, so that the two
// can give the same bytes. The rib-in address also serves as the BMP station in the rib-in text,
// and the loc-rib address does the same in the loc-rib text.
const std::string kRibInIp = "192.0.2.1";
const std::string kLocRibIp = "10.255.0.2";
const std::string kBasicAuth = "NzpzZWNyZXQtdG9rZW4=";
// Taken from default properties, as benchProperties leaves it untouched. A base URL set there and
// not here would make renderFloor's comparison of the gobmp text fail.
const std::string kProxyBaseUrl = halyard::config::CollectorConfigurationProperties().proxy.baseUrl;

// The contexts the renderer builds for the fleet: enabled, looking glass on, ids ascending.
struct Contexts {
    RibInTemplateContext ribIn;
    LocRibTemplateContext locRib;
    GobmpTemplateContext gobmp;

    explicit Contexts(const MonitorFleet& fleet) {
        // The values are positional and must follow the member order of the struct. The 0 is only
        // a start value: the collector ASN comes from the snapshot two lines below, and the loop
        // fills the two empty lists.
        ribIn = {true, true, kRibInIp, 0, kLocRibIp, kRibInIp, {}, {}};
        // The same arguments as in render and renderFloor, so that the ASN here is the one the
        // renderer sees.
        const auto snapshot = fleet.snapshot(7, 3);
        ribIn.collectorAsn = snapshot.collectorAsn;
        // Splits the fleet by address family and keeps its order within each list. That order
        // decides the order of the protocol blocks, and the texts are compared byte for byte.
        for (const auto& monitor : fleet.monitors()) {
            // The name carries no family yet. Monitor 12 on IPv4 is customer_router_12 here and
            // becomes customer_router_12_v4 when appendSessions writes it.
            MonitorProtocol protocol{monitor.id, "customer_router_" + std::to_string(monitor.id), monitor.ipAddress,
                                     monitor.asn, monitor.password};
            (monitor.ipv6 ? ribIn.customerRouterV6 : ribIn.customerRouterV4).push_back(std::move(protocol));
        }
        locRib = {true, kLocRibIp, snapshot.collectorAsn, kRibInIp, kLocRibIp};
        gobmp = {kProxyBaseUrl, kBasicAuth};
    }
};

// The longest 64-bit value, the lowest negative one, takes 20 characters, so 24 are enough and the
// error code of to_chars needs no check. Nothing is null-terminated: the returned pointer marks
// the end of the digits.
void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The family suffix is written twice, after the protocol's name and after the template's, so "_v6"
// ties a session to customer_router_template_v6. An empty list writes nothing.
void appendSessions(std::string& out, const std::vector<MonitorProtocol>& protocols, const char* family) {
    for (const auto& protocol : protocols) {
        out += "\nprotocol bgp ";
        out += protocol.protocolName;
        out += family;
        out += " from customer_router_template";
        out += family;
        out += " {\n    neighbor ";
        out += protocol.ipAddress;
        out += " as ";
        appendInteger(out, protocol.asn);
        out += ";\n";
        // A missing password and an empty one both leave the line out. A present one is appended
        // as it is, so a character that the template engine escaped would show up as a difference
        // in renderFloor.
        if (protocol.password && !protocol.password->empty()) {
            out += "\n    password \"";
            out += *protocol.password;
            out += "\";\n";
        }
        out += "\n}\n";
    }
}

// The three texts as plain appends: the floor of any rendering of them.
RenderedConfigs appendFloor(const Contexts& contexts) {
    const auto& ribIn = contexts.ribIn;
    RenderedConfigs rendered;
    std::string& out = rendered.ribInConfig;
    // Room for the fixed text plus 160 bytes per session: 18,048 bytes at 100 monitors. A longer
    // text would still come out right, but the string would grow by reallocating and the floor
    // would no longer be a plain append.
    out.reserve(2048 + (ribIn.customerRouterV4.size() + ribIn.customerRouterV6.size()) * 160);
    out += "router id ";
    out += ribIn.ribInRouterId;
    // The line breaks and indents in these literals, the runs of blank lines included, are part of
    // the compared text. Tidying them breaks the match with the templates.
    out +=
        ";\ntimeformat protocol iso long ms;\n\nprotocol device {\n    scan time 10;\n}\n\n"
        "protocol kernel kernel_v4 {\n    ipv4 {\n        import none;\n        export none;\n    };\n}\n\n"
        "protocol kernel kernel_v6 {\n    ipv6 {\n        import none;\n        export none;\n    };\n}\n\n"
        "template bgp loc_rib_rc_template_v4 {\n    local as ";
    appendInteger(out, ribIn.collectorAsn);
    out += ";\n    source address ";
    out += ribIn.ribInRouterId;
    out +=
        ";\n    multihop 60;\n    ipv4 {\n        import none;\n        export all;\n        add paths tx;\n    };\n"
        "}\n\ntemplate bgp customer_router_template_v4 {\n    local as ";
    appendInteger(out, ribIn.collectorAsn);
    out +=
        ";\n    multihop 60;\n    ipv4 {\n        export none;\n        import all;\n    };\n}\n\n"
        "template bgp customer_router_template_v6 {\n    local as ";
    appendInteger(out, ribIn.collectorAsn);
    out +=
        ";\n    multihop 60;\n    ipv6 {\n        export none;\n        import all;\n    };\n}\n\n"
        "\n\nprotocol bgp loc_rib_rc_v4 from loc_rib_rc_template_v4 {\n    neighbor ";
    out += ribIn.locRibNeighborIp;
    // This port must equal the "local port 1179" of the loc-rib text below, where the other end
    // listens. Both ends use the collector's ASN, which makes this an internal BGP session.
    out += " port 1179 as ";
    appendInteger(out, ribIn.collectorAsn);
    out += ";\n}\n\n\n";
    appendSessions(out, ribIn.customerRouterV4, "_v4");
    // Written even when a family has no sessions, since the separators stand outside the session
    // blocks.
    out += "\n\n";
    appendSessions(out, ribIn.customerRouterV6, "_v6");
    out += "\n\nprotocol bmp bmp {\n    station address ip ";
    out += ribIn.bmpCollectorIp;
    out += " port 5000;\n    monitoring rib in post_policy;\n    tx buffer limit 8192;\n}\n\n";

    const auto& locRib = contexts.locRib;
    std::string& loc = rendered.locRibConfig;
    loc.reserve(1024);
    loc += "router id ";
    loc += locRib.locRibRouterId;
    // The ASN goes in twice, once for the test on the first AS of the path and once for the
    // delete. With ASN 64512, a path starting with 64512 loses it and any other path passes
    // unchanged.
    loc += ";\ntimeformat protocol iso long ms;\n\nfilter remove_own_as {\n    if (bgp_path.first = ";
    appendInteger(loc, locRib.collectorAsn);
    loc += ") then bgp_path.delete(";
    appendInteger(loc, locRib.collectorAsn);
    loc +=
        ");\n    accept;\n}\n\nprotocol device {\n    scan time 10;\n}\n\n"
        "protocol kernel kernel_v4 {\n    ipv4 {\n        import none;\n        export none;\n    };\n}\n\n"
        "protocol kernel kernel_v6 {\n    ipv6 {\n        import none;\n        export none;\n    };\n}\n\n"
        "template bgp rib_in_rc_template_v4 {\n    local port 1179 as ";
    appendInteger(loc, locRib.collectorAsn);
    loc += ";\n    source address ";
    loc += locRib.locRibRouterId;
    loc +=
        ";\n    multihop 60;\n    ipv4 {\n        import filter remove_own_as;\n        export none;\n"
        "        add paths rx;\n    };\n}\n\n\nprotocol bgp rib_in_rc_v4 from rib_in_rc_template_v4 {\n    neighbor ";
    loc += locRib.ribInNeighborIp;
    loc += " as ";
    appendInteger(loc, locRib.collectorAsn);
    loc += ";\n}\n\nprotocol bmp bmp {\n    station address ip ";
    loc += locRib.bmpCollectorIp;
    loc += " port 5000;\n    monitoring rib in post_policy;\n    tx buffer limit 8192;\n}\n\n";

    std::string& env = rendered.gobmpConfig;
    env.reserve(768);
    // The source port here is the one both BMP protocol blocks above connect to, port 5000.
    env += "ARGS=\"--source-port=5000 --intercept=false --split-af=true --dump=batch_http\"\nHTTP_BATCH_ENDPOINT=";
    // The path is joined on without looking for a slash, so the base URL must not end in one.
    env += contexts.gobmp.proxyBaseUrl;
    env += "/data/bgp/bmp\nBASIC_AUTH=";
    env += contexts.gobmp.basicAuth;
    env +=
        "\nHTTP_BATCH_REQUEST_TIMEOUT_SECS=10\nHTTP_BATCH_KEEPALIVE_INTERVAL=60\n"
        "HTTP_BATCH_MAX_BUFFER_MESSAGES=10000\nMAX_BATCH_MESSAGES=100\nMAX_BATCH_FLUSH_INTERVAL=5\n"
        "HTTP_BATCH_INITIAL_BACKOFF_MILLIS=500\nHTTP_BATCH_MAX_BACKOFF_MILLIS=30000\nLOOKING_GLASS_ENABLED=true\n"
        "REST_API_PORT=8080\nBMP_READ_DEADLINE_SECS=5\nAVAILABLE_MONITOR_DATA_SOURCES=CUSTOMER_EBGP\n"
        "AVAILABLE_COLLECTOR_CONNECTION_TYPES=AGENT_WSS\n";
    // The protocol names by monitor id, which the renderer returns too, stay unfilled here. The
    // floor covers the texts only.
    return rendered;
}

halyard::config::CollectorConfigurationProperties benchProperties() {
    halyard::config::CollectorConfigurationProperties properties;
    // Turns on the loc-rib instance, to agree with the flags set in Contexts.
    properties.bird.lgEnabled = true;
    return properties;
}

// Every address is a literal, so the empty lookup is never asked: no DNS in the figure.
TemplateRenderingService makeRenderer(const halyard::config::CollectorConfigurationProperties& properties) {
    return TemplateRenderingService(properties, halyard::host::HostNameLookup());
}

void render(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto snapshot = MonitorFleet(count).snapshot(7, 3);
    const auto properties = benchProperties();
    auto renderer = makeRenderer(properties);
    // This untimed render checks that no monitor is lost or merged before any figure is taken.
    if (renderer.render(snapshot, kRibInIp, kLocRibIp, kBasicAuth).birdProtocolNamesByMonitorId.size() != count) {
        state.SkipWithError("the rendering does not name one protocol per monitor");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto rendered = renderer.render(snapshot, kRibInIp, kLocRibIp, kBasicAuth);
        bytes = rendered.ribInConfig.size();
        benchmark::DoNotOptimize(rendered);
    }
    state.counters["ribInBytes"] = static_cast<double>(bytes);
}

// The three templates alone, from the contexts: what the engine itself costs.
void renderTemplates(benchmark::State& state) {
    const MonitorFleet fleet(static_cast<std::size_t>(state.range(0)));
    const Contexts contexts(fleet);
    const HandlebarsEngine engine;
    // Compiling and binding happen once, before the loop, so the timing holds only the three
    // renderWith calls and the strings they fill.
    const auto ribIn = engine.compile("bird-rib-in.conf").bound(RibInTemplateContext::templateNames());
    const auto locRib = engine.compile("bird-loc-rib.conf").bound(LocRibTemplateContext::templateNames());
    const auto gobmp = engine.compile("gobmp-collector.env").bound(GobmpTemplateContext::templateNames());
    for (auto _ : state) {
        RenderedConfigs rendered;
        rendered.ribInConfig = contexts.ribIn.renderWith(ribIn);
        rendered.gobmpConfig = contexts.gobmp.renderWith(gobmp);
        rendered.locRibConfig = contexts.locRib.renderWith(locRib);
        benchmark::DoNotOptimize(rendered);
    }
}

// The floor counts only if it does the same work, so all three texts must equal the renderer's
// before timing starts. A change to a template therefore needs the same change in appendFloor, or
// this benchmark is skipped with an error. The contexts are built beforehand, which makes
// renderTemplates the closest figure to compare with.
void renderFloor(benchmark::State& state) {
    const MonitorFleet fleet(static_cast<std::size_t>(state.range(0)));
    const Contexts contexts(fleet);
    const auto properties = benchProperties();
    const auto expected = makeRenderer(properties).render(fleet.snapshot(7, 3), kRibInIp, kLocRibIp, kBasicAuth);
    const auto floor = appendFloor(contexts);
    if (floor.ribInConfig != expected.ribInConfig || floor.locRibConfig != expected.locRibConfig ||
        floor.gobmpConfig != expected.gobmpConfig) {
        state.SkipWithError("the floor does not write the renderer's texts");
        return;
    }
    for (auto _ : state) {
        auto rendered = appendFloor(contexts);
        benchmark::DoNotOptimize(rendered);
    }
}

}  // namespace

// Each Arg is the monitor count read through state.range(0). All three benchmarks use the same
// sizes, so their rows can be compared one to one.
BENCHMARK(render)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(renderTemplates)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(renderFloor)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
