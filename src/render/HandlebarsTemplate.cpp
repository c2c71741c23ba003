/*
 * Compiles a small subset of Handlebars into a flat vector of nodes and renders it against a scope
 * that supplies the values. A block's node comes directly before its content and stores in `end`
 * the index just past it, so rendering walks the vector by index and jumps to `end` to skip or
 * leave a block. Names may first be bound to slot numbers on a copy of the template; the scope is
 * then asked with both name and slot. Syntax outside the subset is refused while parsing, before
 * any output exists.
 */
#include "render/HandlebarsTemplate.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "common/Errors.hpp"

namespace halyard::render {

namespace {

using Node = HandlebarsTemplate::Node;

// Independent of the locale, and defined for negative char values, which std::isspace is not.
bool isTagBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the same buffer; a text of blanks alone becomes an empty view.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isTagBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTagBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII only. Dots, slashes and "@" are no name characters either, so paths such as "a.b" and
// variables such as "@index" are refused.
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}
// Digits and hyphens may follow the first character: "peer-1" is a name, "1peer" is not.
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-';
}

// A plain field name. Handlebars reads "this", literals and keywords differently, so they are
// no names here.
bool isPlainName(std::string_view text) {
    if (text.empty() || !isNameStart(text.front())) {
        return false;
    }
    for (char c : text) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return text != "this" && text != "true" && text != "false" && text != "null" && text != "undefined" &&
           text != "else";
}

// Copies the text, so a compiled template does not depend on the buffer it was parsed from.
Node makeNode(Node::Kind kind, std::string_view text) {
    Node node;
    node.kind = kind;
    node.text = std::string(text);
    return node;
}

// Recursive descent over one text, with each open block taking one level of parseUntilClose. The
// text and the source name are only referred to and must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const std::string& sourceName) : text_(text), sourceName_(sourceName) {}

    // Moves the nodes out, so a Parser serves for one call.
    std::vector<Node> parseTemplate() {
        parseUntilClose(nullptr);
        return std::move(nodes_);
    }

private:
    // The helper name is what the closing tag must match; the offset is that of the opening
    // braces, for error messages.
    struct OpenBlock {
        std::string helper;
        std::size_t offset;
    };

    // Parses nodes up to the closing tag of `block` (consumed), or to the end of the text when
    // `block` is null.
    void parseUntilClose(const OpenBlock* block) {
        while (true) {
            const std::size_t open = text_.find("{{", pos_);
            // Running out of text is the normal end at the top level only. Inside a block it means
            // the closing tag is missing, and the error points to where the block was opened.
            if (open == std::string_view::npos) {
                appendText(text_.substr(pos_));
                pos_ = text_.size();
                if (block != nullptr) {
                    fail("unclosed {{#" + block->helper + "}} block", block->offset);
                }
                return;
            }
            // Looks at a single character, so a doubled backslash before the braces is refused as
            // well.
            if (open > 0 && text_[open - 1] == '\\') {
                fail("escaped mustache \"\\{{\" is not supported", open - 1);
            }
            // Text is kept exactly as written. A block tag alone on its line therefore leaves that
            // line's break in the output.
            appendText(text_.substr(pos_, open - pos_));
            // Must be tested before the double form: "{{{" also begins with "{{", and the code
            // below would read "{{{a}}}" as the expression "{a".
            if (text_.compare(open, 3, "{{{") == 0) {
                const std::size_t close = text_.find("}}}", open + 3);
                if (close == std::string_view::npos) {
                    fail("unterminated tag", open);
                }
                // For "{{{ name }}}" at offset 0, close is 9, so 6 characters are taken and
                // trimmed to "name".
                const std::string_view name = trimBlanks(text_.substr(open + 3, close - open - 3));
                if (!isPlainName(name)) {
                    fail("unsupported expression \"" + std::string(name) + "\"", open);
                }
                nodes_.push_back(makeNode(Node::Kind::RAW_VALUE, name));
                pos_ = close + 3;
                continue;
            }
            const std::size_t close = text_.find("}}", open + 2);
            if (close == std::string_view::npos) {
                fail("unterminated tag", open);
            }
            const std::string_view inner = trimBlanks(text_.substr(open + 2, close - open - 2));
            // Moves past the tag before a block is parsed, because the nested call goes on reading
            // from pos_.
            pos_ = close + 2;
            if (!inner.empty() && inner.front() == '#') {
                // The nested call consumes the block's content and its closing tag, so this loop
                // resumes behind them.
                parseBlock(trimBlanks(inner.substr(1)), open);
            } else if (!inner.empty() && inner.front() == '/') {
                const std::string_view helper = trimBlanks(inner.substr(1));
                if (block == nullptr) {
                    fail("closing tag {{/" + std::string(helper) + "}} without an open block", open);
                }
                // A closing tag can end only the innermost open block, so an "if" closed while an
                // "each" inside it is still open fails here.
                if (helper != block->helper) {
                    fail("closing tag {{/" + std::string(helper) + "}} does not match {{#" + block->helper +
                             "}} opened at " + position(block->offset),
                         open);
                }
                return;
            } else if (isPlainName(inner)) {
                nodes_.push_back(makeNode(Node::Kind::ESCAPED_VALUE, inner));
            } else {
                // An empty tag, a comment, a partial and "else" all end up here as errors.
                fail("unsupported expression \"" + std::string(inner) + "\"", open);
            }
        }
    }

    // Splits the tag at the first blank: "each monitors" gives the helper "each" and the argument
    // "monitors".
    void parseBlock(std::string_view expression, std::size_t offset) {
        std::size_t split = 0;
        while (split < expression.size() && !isTagBlank(expression[split])) {
            ++split;
        }
        const std::string helper(expression.substr(0, split));
        const std::string_view argument = trimBlanks(expression.substr(split));
        Node node;
        if (helper == "if") {
            node.kind = Node::Kind::IF_BLOCK;
        } else if (helper == "each") {
            node.kind = Node::Kind::EACH_BLOCK;
        } else {
            fail("unknown block helper \"" + helper + "\"", offset);
        }
        // A second name fails here too, since the blank between the two is no name character.
        if (!isPlainName(argument)) {
            fail("{{#" + helper + "}} needs exactly one name, got \"" + std::string(argument) + "\"", offset);
        }
        node.text = std::string(argument);
        // depth_ counts the blocks already open, so 64 nested blocks pass and the 65th is refused.
        if (depth_ == kMaxDepth) {
            fail("blocks nested more than " + std::to_string(kMaxDepth) + " deep", offset);
        }
        // Remembers an index, not a reference, because parsing the content adds nodes and may
        // reallocate the vector.
        const std::size_t index = nodes_.size();
        nodes_.push_back(std::move(node));
        const OpenBlock block{helper, offset};
        ++depth_;
        parseUntilClose(&block);
        --depth_;
        // One past the block's last node. "{{#if a}}x{{/if}}y" gives the block at 0, "x" at 1 and
        // "y" at 2, so end is 2. An empty block ends at its own index plus 1.
        nodes_[index].end = nodes_.size();
        if (nodes_[index].kind == Node::Kind::EACH_BLOCK) {
            nodes_[index].bodyBytes = estimateBody(index + 1, nodes_.size());
        }
    }

    // The literal bytes of a block's content plus a guess for each value in it.
    std::size_t estimateBody(std::size_t begin, std::size_t end) const {
        // Nodes other than text, nested blocks included, count 16 bytes. A body of "ip ", one
        // value and a line break gives 3 + 16 + 1 = 20. The content of a nested each counts as if
        // it had one element.
        constexpr std::size_t kBytesPerValue = 16;
        std::size_t bytes = 0;
        for (std::size_t i = begin; i < end; ++i) {
            bytes += nodes_[i].kind == Node::Kind::TEXT ? nodes_[i].text.size() : kBytesPerValue;
        }
        return bytes;
    }

    // Adjacent tags have no text between them, and an empty node would only cost a step in
    // rendering.
    void appendText(std::string_view text) {
        if (!text.empty()) {
            nodes_.push_back(makeNode(Node::Kind::TEXT, text));
        }
    }

    std::string position(std::size_t offset) const {
        std::size_t line = 1;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
    }

    // Callers rely on this not returning: after a failed check they would otherwise go on with an
    // invalid offset, a null block or a node without a kind.
    [[noreturn]] void fail(const std::string& problem, std::size_t offset) const {
        throw common::IllegalStateError("Template " + sourceName_ + " does not parse: " + problem + " at " +
                                        position(offset));
    }

    // Bounds the recursion of parsing and rendering; the real templates nest two deep.
    static constexpr int kMaxDepth = 64;

    std::string_view text_;
    const std::string& sourceName_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<Node> nodes_;
};

// A JSON object's members by name: the scope of the generic apply.
class JsonScope final : public TemplateScope {
public:
    // Keeps a reference, so the JSON value must outlive the scope.
    explicit JsonScope(const nlohmann::json& context) : context_(context) {}

    TemplateValue value(const TemplateName& name) const override {
        const nlohmann::json* found = lookUp(name.name);
        if (found == nullptr) {
            return TemplateValue::absent();
        }
        switch (found->type()) {
            case nlohmann::json::value_t::string:
                return TemplateValue::ofText(found->get_ref<const std::string&>());
            case nlohmann::json::value_t::boolean:
                return TemplateValue::ofBoolean(found->get<bool>());
            case nlohmann::json::value_t::number_integer:
                return TemplateValue::ofInteger(found->get<std::int64_t>());
            // Kept apart from signed integers so that values above the signed 64-bit range keep
            // their digits.
            case nlohmann::json::value_t::number_unsigned: {
                TemplateValue value;
                value.kind = TemplateValue::Kind::UNSIGNED;
                value.unsignedInteger = found->get<std::uint64_t>();
                return value;
            }
            case nlohmann::json::value_t::array:
                // Carries the size alone, which is enough for an if block and for the size
                // estimate; the elements are reached through forEachElement.
                return TemplateValue::ofList(found->size());
            // A fraction can decide an if block but cannot be printed: appendValue throws for the
            // kind OTHER.
            case nlohmann::json::value_t::number_float: {
                const double number = found->get<double>();
                TemplateValue value;
                value.kind = TemplateValue::Kind::OTHER;
                value.boolean = number == number && number != 0.0;  // NaN is false too
                return value;
            }
            default: {
                // Objects (and binary values) are true to an if block.
                TemplateValue value;
                value.kind = TemplateValue::Kind::OTHER;
                value.boolean = true;
                return value;
            }
        }
    }

    void forEachElement(const TemplateName& name,
                        const std::function<void(const TemplateScope&)>& render) const override {
        const nlohmann::json* list = lookUp(name.name);
        // A missing name, or a value that is no array, makes the each block render nothing.
        if (list == nullptr || !list->is_array()) {
            return;
        }
        for (const auto& element : *list) {
            // The element becomes the entire scope, so names of the surrounding object are not
            // visible inside an each block. If the element is no object, its names are all absent.
            render(JsonScope(element));
        }
    }

private:
    const nlohmann::json* lookUp(std::string_view name) const {
        if (!context_.is_object()) {
            return nullptr;
        }
        const auto it = context_.find(name);
        // A JSON null is treated like a missing member, so it prints nothing and is false to an if
        // block.
        return it == context_.end() || it->is_null() ? nullptr : &*it;
    }

    const nlohmann::json& context_;
};

// Handlebars' truth of an if block: absent, false, "", [] and 0 are false; a text of blanks and
// any object are true.
bool isTruthy(const TemplateValue& value) {
    switch (value.kind) {
        case TemplateValue::Kind::ABSENT:
            return false;
        case TemplateValue::Kind::TEXT:
            return !value.text.empty();
        case TemplateValue::Kind::INTEGER:
            return value.integer != 0;
        case TemplateValue::Kind::UNSIGNED:
            return value.unsignedInteger != 0;
        case TemplateValue::Kind::LIST:
            return value.listSize != 0;
        case TemplateValue::Kind::BOOLEAN:
        case TemplateValue::Kind::OTHER:
            return value.boolean;
    }
    return false;
}

// One entry for each byte value; an empty entry means that the byte is copied as it is. The index
// is cast to unsigned char because a plain char may be negative.
constexpr std::array<std::string_view, 256> escapeTable() {
    std::array<std::string_view, 256> table{};
    table[static_cast<unsigned char>('&')] = "&amp;";
    table[static_cast<unsigned char>('<')] = "&lt;";
    table[static_cast<unsigned char>('>')] = "&gt;";
    table[static_cast<unsigned char>('"')] = "&quot;";
    table[static_cast<unsigned char>('\'')] = "&#x27;";
    table[static_cast<unsigned char>('`')] = "&#x60;";
    table[static_cast<unsigned char>('=')] = "&#x3D;";
    return table;
}

constexpr std::array<std::string_view, 256> kEscapes = escapeTable();

// Escapes straight into the output: a configuration with thousands of monitors has thousands of
// values, and a string per value would cost more than the copying itself.
void appendEscaped(std::string& out, std::string_view text) {
    // Start of the run not yet copied. For "a<b", the "<" at 1 writes "a" and "&lt;" and moves
    // this to 2; the final append adds "b".
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of multi-byte UTF-8 characters have no entry, so such text passes through
        // unchanged.
        const std::string_view entity = kEscapes[static_cast<unsigned char>(text[i])];
        if (!entity.empty()) {
            out.append(text.data() + copiedUpTo, i - copiedUpTo);
            out.append(entity);
            copiedUpTo = i + 1;
        }
    }
    out.append(text.data() + copiedUpTo, text.size() - copiedUpTo);
}

template <typename Integer>
void appendDecimal(std::string& out, Integer value) {
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Digits, a minus sign and the two literals hold nothing that escaping changes.
void appendValue(std::string& out, const TemplateValue& value, std::string_view name, bool escaped) {
    switch (value.kind) {
        case TemplateValue::Kind::ABSENT:
            return;
        case TemplateValue::Kind::TEXT:
            // The cast gives both arms of the conditional the type void, as append returns a
            // reference.
            escaped ? appendEscaped(out, value.text) : void(out.append(value.text));
            return;
        case TemplateValue::Kind::INTEGER:
            appendDecimal(out, value.integer);
            return;
        case TemplateValue::Kind::UNSIGNED:
            appendDecimal(out, value.unsignedInteger);
            return;
        case TemplateValue::Kind::BOOLEAN:
            out += value.boolean ? "true" : "false";
            return;
        case TemplateValue::Kind::LIST:
        case TemplateValue::Kind::OTHER:
            // Lists and OTHER values can steer blocks but have no printed form, so they leave the
            // switch and reach the throw.
            break;
    }
    throw common::IllegalStateError("Template value \"" + std::string(name) +
                                    "\" is neither text, integer nor boolean");
}

}  // namespace

std::string escapeExpression(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

HandlebarsTemplate HandlebarsTemplate::compile(std::string_view text, std::string sourceName) {
    // A statement of its own, because the parser refers to sourceName while it runs and the next
    // line moves that string away.
    auto nodes = Parser(text, sourceName).parseTemplate();
    return HandlebarsTemplate(std::move(sourceName), std::move(nodes));
}

// Works on a copy and leaves this template as it was. A slot is the position of the node's name in
// the names given, so the bound copy must be rendered with scopes that number their values in the
// same order.
HandlebarsTemplate HandlebarsTemplate::bound(const TemplateNames& names) const {
    HandlebarsTemplate copy = *this;
    // The names in effect at each node: an each block's content reads its elements' names.
    std::vector<std::pair<std::size_t, const TemplateNames*>> scopes;
    const TemplateNames* current = &names;
    for (std::size_t i = 0; i < copy.nodes_.size(); ++i) {
        // A loop, since nested each blocks can end at the same index: if both end at 5, reaching
        // node 5 pops the inner one and then the outer one, which restores the outermost names.
        while (!scopes.empty() && i >= scopes.back().first) {
            current = scopes.back().second;
            scopes.pop_back();
        }
        Node& node = copy.nodes_[i];
        // Cleared first, as the template copied may already carry slots from an earlier binding. A
        // name that is not found keeps -1.
        node.slot = -1;
        if (node.kind != Node::Kind::TEXT && current != nullptr) {
            for (std::size_t slot = 0; slot < current->names.size(); ++slot) {
                if (current->names[slot] == node.text) {
                    node.slot = static_cast<int>(slot);
                    break;
                }
            }
        }
        if (node.kind == Node::Kind::EACH_BLOCK) {
            // Comes after the lookup above, because the list's own name belongs to the surrounding
            // scope and only the content reads the element names.
            scopes.emplace_back(node.end, current);
            // Without element names the content's nodes keep slot -1.
            current = current != nullptr ? current->elements : nullptr;
        }
    }
    return copy;
}

std::string HandlebarsTemplate::apply(const nlohmann::json& context) const {
    // JsonScope looks values up by name and ignores the slot, so a template that was not bound
    // works here.
    return apply(JsonScope(context));
}

std::string HandlebarsTemplate::apply(const TemplateScope& scope) const {
    std::string out;
    // The estimate affects speed alone; if it is too low, the string grows as usual.
    out.reserve(estimateSize(scope));
    renderRange(0, nodes_.size(), scope, out);
    return out;
}

// The literal text plus, for each list the context itself holds, its elements' share: one
// reservation for nearly every rendering, without a pass that renders twice.
std::size_t HandlebarsTemplate::estimateSize(const TemplateScope& scope) const {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < nodes_.size();) {
        const Node& node = nodes_[i];
        // If blocks are not skipped, so their text counts whether or not they will be rendered.
        // With 200 bytes of text and a list of 50 elements at 120 bytes each, the result is 200 +
        // 50 * 120 = 6200.
        if (node.kind == Node::Kind::EACH_BLOCK) {
            const TemplateValue list = scope.value(TemplateName{node.text, node.slot});
            if (list.kind == TemplateValue::Kind::LIST) {
                bytes += list.listSize * node.bodyBytes;
            }
            // The content is already covered by bodyBytes, and its names could not be looked up in
            // this scope.
            i = node.end;
            continue;
        }
        if (node.kind == Node::Kind::TEXT) {
            bytes += node.text.size();
        }
        ++i;
    }
    return bytes;
}

// Renders the nodes from begin up to, but not including, end. Recursion goes no deeper than the
// blocks nest, which the parser limits.
void HandlebarsTemplate::renderRange(std::size_t begin, std::size_t end, const TemplateScope& scope,
                                     std::string& out) const {
    for (std::size_t i = begin; i < end;) {
        const Node& node = nodes_[i];
        switch (node.kind) {
            case Node::Kind::TEXT:
                out += node.text;
                ++i;
                break;
            case Node::Kind::ESCAPED_VALUE:
            case Node::Kind::RAW_VALUE:
                appendValue(out, scope.value(TemplateName{node.text, node.slot}), node.text,
                            node.kind == Node::Kind::ESCAPED_VALUE);
                ++i;
                break;
            case Node::Kind::IF_BLOCK:
                if (isTruthy(scope.value(TemplateName{node.text, node.slot}))) {
                    // The content starts right after the block's node and keeps the same scope,
                    // unlike that of an each block.
                    renderRange(i + 1, node.end, scope, out);
                }
                i = node.end;
                break;
            case Node::Kind::EACH_BLOCK:
                // The callback renders the whole content once for each element the scope passes
                // in. It captures local variables by reference, so a scope must call it before
                // returning and must not store it.
                scope.forEachElement(TemplateName{node.text, node.slot},
                                     [&](const TemplateScope& element) { renderRange(i + 1, node.end, element, out); });
                i = node.end;
                break;
        }
    }
}

}  // namespace halyard::render
