// One compiled template of the Handlebars subset that Halyard's configuration templates use:
// "{{ name }}" (escaped), "{{{ name }}}" (unescaped), {{#if name}}...{{/if}} and
// {{#each name}}...{{/each}}. Every character outside a tag is kept: standalone tag lines are
// not removed and there is no whitespace control, so a line holding only a block tag leaves its
// line break. Anything else Handlebars knows (else, partials, comments, paths, literals, helpers
// with arguments, "\{{" ...) is refused when the template is compiled, so that no template can
// render differently from what Handlebars would make of it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace halyard::render {

// Handlebars' default HTML escaping: & < > " ' ` = become "&amp;", "&lt;", "&gt;", "&quot;",
// "&#x27;", "&#x60;", "&#x3D;"; every other byte is copied.
std::string escapeExpression(std::string_view text);

class HandlebarsTemplate {
public:
    // Compiles `text`. A text that does not parse throws common::IllegalStateError naming
    // `sourceName`, the problem and its line and column (both counted from 1, the column in bytes).
    static HandlebarsTemplate compile(std::string_view text, std::string sourceName);

    // Renders with `context`, an object whose members are the template's names; inside an each
    // block the names are the members of the current element. An absent (or null) value writes
    // nothing; texts are written as they are, integers in decimal, booleans as true/false. A
    // value of any other type under a value tag is a program error (common::IllegalStateError).
    std::string apply(const nlohmann::json& context) const;

    const std::string& sourceName() const { return sourceName_; }

    struct Node {
        enum class Kind { TEXT, ESCAPED_VALUE, RAW_VALUE, IF_BLOCK, EACH_BLOCK };
        Kind kind = Kind::TEXT;
        std::string text;  // the literal text, or the name the tag refers to
        std::vector<Node> children;
    };

private:
    HandlebarsTemplate(std::string sourceName, std::vector<Node> nodes)
        : sourceName_(std::move(sourceName)), nodes_(std::move(nodes)) {}

    void renderNodes(const std::vector<Node>& nodes, const nlohmann::json& context, std::string& out) const;

    std::string sourceName_;
    std::vector<Node> nodes_;
};

}  // namespace halyard::render
