// One compiled template of the Handlebars subset that Halyard's configuration templates use:
// "{{ name }}" (escaped), "{{{ name }}}" (unescaped), {{#if name}}...{{/if}} and
// {{#each name}}...{{/each}}. Every character outside a tag is kept: standalone tag lines are
// not removed and there is no whitespace control, so a line holding only a block tag leaves its
// line break. Anything else Handlebars knows (else, partials, comments, paths, literals, helpers
// with arguments, "\{{" ...) is refused when the template is compiled, so that no template can
// render differently from what Handlebars would make of it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::render {

// Handlebars' default HTML escaping: & < > " ' ` = become "&amp;", "&lt;", "&gt;", "&quot;",
// "&#x27;", "&#x60;", "&#x3D;"; every other byte is copied.
std::string escapeExpression(std::string_view text);

// The names a context of a fixed shape offers, each known by its slot (its position in `names`):
// a template bound to them finds its values by number, not by looking names up while it renders.
// Inside an each block the names are those of `elements` (none when it is null).
struct TemplateNames {
    std::vector<std::string_view> names;
    const TemplateNames* elements = nullptr;
};

// One value as a template tag sees it. Texts are views into the context, valid while it lives.
struct TemplateValue {
    enum class Kind { ABSENT, TEXT, INTEGER, UNSIGNED, BOOLEAN, LIST, OTHER };
    Kind kind = Kind::ABSENT;
    std::string_view text;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    bool boolean = false;      // BOOLEAN; for OTHER, whether an if block takes it as true
    std::size_t listSize = 0;  // LIST

    static TemplateValue absent() { return {}; }
    static TemplateValue ofText(std::string_view text) { return {Kind::TEXT, text, 0, 0, false, 0}; }
    static TemplateValue ofInteger(std::int64_t value) { return {Kind::INTEGER, {}, value, 0, false, 0}; }
    static TemplateValue ofBoolean(bool value) { return {Kind::BOOLEAN, {}, 0, 0, value, 0}; }
    static TemplateValue ofList(std::size_t size) { return {Kind::LIST, {}, 0, 0, false, size}; }
};

// A tag's name and the slot that binding gave it (-1: the bound names do not hold it).
struct TemplateName {
    std::string_view name;
    int slot = -1;
};

// What a template reads its values from: one context, or one element of a list inside an each
// block. A typed context answers by slot; a JSON object by name.
class TemplateScope {
public:
    virtual ~TemplateScope() = default;
    virtual TemplateValue value(const TemplateName& name) const = 0;
    // Calls `render` with each element of the list `name`, in list order; nothing when it is no list.
    virtual void forEachElement(const TemplateName& name,
                                const std::function<void(const TemplateScope&)>& render) const = 0;
};

class HandlebarsTemplate {
public:
    // Compiles `text`. A text that does not parse throws common::IllegalStateError naming
    // `sourceName`, the problem and its line and column (both counted from 1, the column in bytes).
    static HandlebarsTemplate compile(std::string_view text, std::string sourceName);

    // This template with every tag's name given its slot among `names` (within each blocks,
    // among `names.elements`), for rendering with a typed scope. `names` must outlive the copy.
    HandlebarsTemplate bound(const TemplateNames& names) const;

    // Renders with `context`, an object whose members are the template's names; inside an each
    // block the names are the members of the current element. An absent (or null) value writes
    // nothing; texts are written as they are, integers in decimal, booleans as true/false. A
    // value of any other type under a value tag is a program error (common::IllegalStateError).
    std::string apply(const nlohmann::json& context) const;
    // The same with the values of `scope`, by the same rules, in one pass into one string.
    std::string apply(const TemplateScope& scope) const;

    const std::string& sourceName() const { return sourceName_; }

    // The template as one flat list: a block's content follows its node up to `end`.
    struct Node {
        enum class Kind { TEXT, ESCAPED_VALUE, RAW_VALUE, IF_BLOCK, EACH_BLOCK };
        Kind kind = Kind::TEXT;
        std::string text;  // the literal text, or the name the tag refers to
        int slot = -1;
        std::size_t end = 0;        // blocks: the index after their last content node
        std::size_t bodyBytes = 0;  // each blocks: an estimate of one element's output
    };

private:
    HandlebarsTemplate(std::string sourceName, std::vector<Node> nodes)
        : sourceName_(std::move(sourceName)), nodes_(std::move(nodes)) {}

    void renderRange(std::size_t begin, std::size_t end, const TemplateScope& scope, std::string& out) const;
    std::size_t estimateSize(const TemplateScope& scope) const;

    std::string sourceName_;
    std::vector<Node> nodes_;
};

}  // namespace halyard::render
