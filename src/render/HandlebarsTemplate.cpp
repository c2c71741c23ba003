#include "render/HandlebarsTemplate.hpp"

#include <optional>

#include "common/Errors.hpp"

namespace halyard::render {

namespace {

using Node = HandlebarsTemplate::Node;

bool isTagBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isTagBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTagBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}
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

class Parser {
public:
    Parser(std::string_view text, const std::string& sourceName) : text_(text), sourceName_(sourceName) {}

    std::vector<Node> parseTemplate() {
        auto nodes = parseUntilClose(nullptr);
        return nodes;
    }

private:
    struct OpenBlock {
        std::string helper;
        std::size_t offset;
    };

    // Parses nodes up to the closing tag of `block` (consumed), or to the end of the text when
    // `block` is null.
    std::vector<Node> parseUntilClose(const OpenBlock* block) {
        std::vector<Node> nodes;
        while (true) {
            const std::size_t open = text_.find("{{", pos_);
            if (open == std::string_view::npos) {
                appendText(nodes, text_.substr(pos_));
                pos_ = text_.size();
                if (block != nullptr) {
                    fail("unclosed {{#" + block->helper + "}} block", block->offset);
                }
                return nodes;
            }
            if (open > 0 && text_[open - 1] == '\\') {
                fail("escaped mustache \"\\{{\" is not supported", open - 1);
            }
            appendText(nodes, text_.substr(pos_, open - pos_));
            if (text_.compare(open, 3, "{{{") == 0) {
                const std::size_t close = text_.find("}}}", open + 3);
                if (close == std::string_view::npos) {
                    fail("unterminated tag", open);
                }
                const std::string_view name = trimBlanks(text_.substr(open + 3, close - open - 3));
                if (!isPlainName(name)) {
                    fail("unsupported expression \"" + std::string(name) + "\"", open);
                }
                nodes.push_back(Node{Node::Kind::RAW_VALUE, std::string(name), {}});
                pos_ = close + 3;
                continue;
            }
            const std::size_t close = text_.find("}}", open + 2);
            if (close == std::string_view::npos) {
                fail("unterminated tag", open);
            }
            const std::string_view inner = trimBlanks(text_.substr(open + 2, close - open - 2));
            pos_ = close + 2;
            if (!inner.empty() && inner.front() == '#') {
                nodes.push_back(parseBlock(trimBlanks(inner.substr(1)), open));
            } else if (!inner.empty() && inner.front() == '/') {
                const std::string_view helper = trimBlanks(inner.substr(1));
                if (block == nullptr) {
                    fail("closing tag {{/" + std::string(helper) + "}} without an open block", open);
                }
                if (helper != block->helper) {
                    fail("closing tag {{/" + std::string(helper) + "}} does not match {{#" + block->helper +
                             "}} opened at " + position(block->offset),
                         open);
                }
                return nodes;
            } else if (isPlainName(inner)) {
                nodes.push_back(Node{Node::Kind::ESCAPED_VALUE, std::string(inner), {}});
            } else {
                fail("unsupported expression \"" + std::string(inner) + "\"", open);
            }
        }
    }

    Node parseBlock(std::string_view expression, std::size_t offset) {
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
        if (!isPlainName(argument)) {
            fail("{{#" + helper + "}} needs exactly one name, got \"" + std::string(argument) + "\"", offset);
        }
        node.text = std::string(argument);
        if (depth_ == kMaxDepth) {
            fail("blocks nested more than " + std::to_string(kMaxDepth) + " deep", offset);
        }
        const OpenBlock block{helper, offset};
        ++depth_;
        node.children = parseUntilClose(&block);
        --depth_;
        return node;
    }

    static void appendText(std::vector<Node>& nodes, std::string_view text) {
        if (!text.empty()) {
            nodes.push_back(Node{Node::Kind::TEXT, std::string(text), {}});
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
};

const nlohmann::json* lookUp(const nlohmann::json& context, const std::string& name) {
    if (!context.is_object()) {
        return nullptr;
    }
    const auto it = context.find(name);
    return it == context.end() || it->is_null() ? nullptr : &*it;
}

// Handlebars' truth of an if block: absent, false, "", [] and 0 are false; a text of blanks and
// any object are true.
bool isTruthy(const nlohmann::json* value) {
    if (value == nullptr) {
        return false;
    }
    switch (value->type()) {
        case nlohmann::json::value_t::boolean:
            return value->get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value->get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return value->get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float: {
            const double number = value->get<double>();
            return number == number && number != 0.0;  // NaN is false too
        }
        case nlohmann::json::value_t::string:
            return !value->get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
            return !value->empty();
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return false;
        default:
            return true;
    }
}

std::string plainText(const nlohmann::json& value, const std::string& name) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        default:
            throw common::IllegalStateError("Template value \"" + name + "\" is neither text, integer nor boolean");
    }
}

// Escapes straight into the output: a configuration with thousands of monitors has thousands of
// values, and a string per value would cost more than the copying itself.
void appendEscaped(std::string& out, std::string_view text) {
    auto isSpecial = [](char c) {
        return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' || c == '=';
    };
    while (!text.empty()) {
        std::size_t special = 0;
        while (special < text.size() && !isSpecial(text[special])) {
            ++special;
        }
        out.append(text.substr(0, special));
        if (special == text.size()) {
            return;
        }
        switch (text[special]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            case '`':
                out += "&#x60;";
                break;
            default:
                out += "&#x3D;";
                break;
        }
        text.remove_prefix(special + 1);
    }
}

void appendValue(std::string& out, const nlohmann::json& value, const std::string& name, bool escaped) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        escaped ? appendEscaped(out, text) : void(out += text);
        return;
    }
    const std::string text = plainText(value, name);
    escaped ? appendEscaped(out, text) : void(out += text);
}

}  // namespace

std::string escapeExpression(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

HandlebarsTemplate HandlebarsTemplate::compile(std::string_view text, std::string sourceName) {
    auto nodes = Parser(text, sourceName).parseTemplate();
    return HandlebarsTemplate(std::move(sourceName), std::move(nodes));
}

std::string HandlebarsTemplate::apply(const nlohmann::json& context) const {
    std::string out;
    renderNodes(nodes_, context, out);
    return out;
}

void HandlebarsTemplate::renderNodes(const std::vector<Node>& nodes, const nlohmann::json& context,
                                     std::string& out) const {
    for (const auto& node : nodes) {
        switch (node.kind) {
            case Node::Kind::TEXT:
                out += node.text;
                break;
            case Node::Kind::ESCAPED_VALUE:
            case Node::Kind::RAW_VALUE:
                if (const auto* value = lookUp(context, node.text)) {
                    appendValue(out, *value, node.text, node.kind == Node::Kind::ESCAPED_VALUE);
                }
                break;
            case Node::Kind::IF_BLOCK:
                if (isTruthy(lookUp(context, node.text))) {
                    renderNodes(node.children, context, out);
                }
                break;
            case Node::Kind::EACH_BLOCK:
                if (const auto* list = lookUp(context, node.text); list != nullptr && list->is_array()) {
                    for (const auto& element : *list) {
                        renderNodes(node.children, element, out);
                    }
                }
                break;
        }
    }
}

}  // namespace halyard::render
