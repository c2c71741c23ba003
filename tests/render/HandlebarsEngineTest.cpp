/*
 * Checks that a template's short name is turned into an embedded resource path, that the compiled
 * result renders, and that a missing resource is reported by its full path.
 */
#include "render/HandlebarsEngine.hpp"

#include <gtest/gtest.h>

#include "common/Errors.hpp"

namespace halyard::render {
namespace {

TEST(HandlebarsEngineTest, FindsTemplatesByNameAmongTheEmbeddedResources) {
    EXPECT_EQ(HandlebarsEngine::resourcePath("bird-rib-in.conf"), "/templates/bird-rib-in.conf.hbs");
    const HandlebarsEngine engine;
    const auto compiled = engine.compile("gobmp-collector.env");
    EXPECT_EQ(compiled.sourceName(), "/templates/gobmp-collector.env.hbs");
    const std::string text = compiled.apply({{"proxyBaseUrl", "http://p"}, {"basicAuth", "QQ=="}});
    // The endpoint must start right after the first line break, on line two. The unescaped == also
    // shows that the value is not HTML-escaped.
    EXPECT_EQ(text.find("HTTP_BATCH_ENDPOINT=http://p/data/bgp/bmp\nBASIC_AUTH=QQ==\n"), text.find('\n') + 1);
}

TEST(HandlebarsEngineTest, AMissingTemplateNamesItsResourcePath) {
    try {
        HandlebarsEngine().compile("no-such.conf");
        FAIL() << "compiled a missing template";
    } catch (const common::IllegalStateError& error) {
        EXPECT_STREQ(error.what(), "Template resource /templates/no-such.conf.hbs not found");
    }
}

}  // namespace
}  // namespace halyard::render
