/*
 * Turns a template name into the path of an embedded resource, fetches its text and hands it to
 * the template parser; a missing resource raises an error.
 */
#include "render/HandlebarsEngine.hpp"

#include "common/Errors.hpp"
#include "common/Resources.hpp"

namespace halyard::render {

namespace {
constexpr std::string_view kFolder = "/templates";
constexpr std::string_view kSuffix = ".hbs";
}  // namespace

std::string HandlebarsEngine::resourcePath(std::string_view name) {
    return std::string(kFolder) + "/" + std::string(name) + std::string(kSuffix);
}

HandlebarsTemplate HandlebarsEngine::compile(std::string_view name) const {
    std::string path = resourcePath(name);
    const auto text = common::findResource(path);
    if (!text) {
        throw common::IllegalStateError("Template resource " + path + " not found");
    }
    // The path goes along as the source name that parse errors quote.
    return HandlebarsTemplate::compile(*text, std::move(path));
}

}  // namespace halyard::render
