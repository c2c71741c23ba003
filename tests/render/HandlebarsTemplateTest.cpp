/*
 * Pins down the small Handlebars subset that the templates may use: escaped and raw values, #if
 * and #each. Most tests go through renderText, which compiles a text and applies it to a JSON
 * context in one step, so a failure may come from either stage. Syntax outside the subset must
 * fail at compile time with its position, while missing values render as nothing.
 */
#include "render/HandlebarsTemplate.hpp"

#include <gtest/gtest.h>

#include "common/Errors.hpp"

namespace halyard::render {
namespace {

using nlohmann::json;

// The source name matters only for error messages; nothing is read from that path.
std::string renderText(const std::string& text, const json& context) {
    return HandlebarsTemplate::compile(text, "/templates/test.hbs").apply(context);
}

TEST(HandlebarsTemplateTest, DoubleBracesEscapeExactlySevenCharacters) {
    // The last two bytes are one UTF-8 character and must come through unchanged, as must the
    // slash, backslash and braces that are not in the escaped set.
    const json context = {{"v", "&<>\"'`= /\\:;%#{}\xC3\xA9"}};
    EXPECT_EQ(renderText("{{v}}", context), "&amp;&lt;&gt;&quot;&#x27;&#x60;&#x3D; /\\:;%#{}\xC3\xA9");
    EXPECT_EQ(renderText("{{{v}}}", context), "&<>\"'`= /\\:;%#{}\xC3\xA9");
    // Blanks inside the tag do not belong to the name. The same value gives a&#x3D;b with two
    // braces and a=b with three.
    EXPECT_EQ(renderText("[{{ v }}|{{{ v }}}]", {{"v", "a=b"}}), "[a&#x3D;b|a=b]");
    EXPECT_EQ(renderText("{{\tv\n}}", {{"v", "x"}}), "x");
}

TEST(HandlebarsTemplateTest, ValuesInTheirPlainTextForm) {
    // A null value and an absent name both print nothing, which leaves the three bars in a row
    // below. False and 0 do print, although #if treats them as unset.
    const json context = {
        {"big", 4200000000LL}, {"negative", -17},    {"yes", true},          {"no", false},           {"zero", 0},
        {"min", INT64_MIN},    {"nothing", nullptr}, {"text", "  blanks  "}, {"unsigned", UINT64_MAX}};
    EXPECT_EQ(
        renderText("{{big}} {{negative}} {{yes}} {{no}} {{zero}} {{min}}|{{nothing}}|{{absent}}|{{text}}|", context),
        "4200000000 -17 true false 0 -9223372036854775808|||  blanks  |");
    // Above the signed 64-bit range, so a conversion to int64_t on the way would show up as -1.
    EXPECT_EQ(renderText("{{unsigned}}", context), "18446744073709551615");
    // Lists and fractional numbers have no plain text form here and raise an error instead of
    // being printed as JSON.
    EXPECT_THROW(renderText("{{v}}", {{"v", json::array()}}), common::IllegalStateError);
    EXPECT_THROW(renderText("{{v}}", {{"v", 1.5}}), common::IllegalStateError);
}

TEST(HandlebarsTemplateTest, IfTruthTable) {
    struct Case {
        const char* label;
        json value;
        bool rendered;
    };
    // Only the empty string is false among texts, so "0", "false" and blanks count as true. An
    // empty list is false but an empty object is true.
    const std::vector<Case> cases = {{"true", true, true},
                                     {"false", false, false},
                                     {"empty text", "", false},
                                     {"blank text", "   ", true},
                                     {"text 0", "0", true},
                                     {"text false", "false", true},
                                     {"zero", 0, false},
                                     {"zero float", 0.0, false},
                                     {"one", 1, true},
                                     {"negative", -1, true},
                                     {"empty list", json::array(), false},
                                     {"list", json::array({0}), true},
                                     {"object", json::object(), true},
                                     {"null", nullptr, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(renderText("<{{#if v}}yes{{/if}}>", {{"v", c.value}}), c.rendered ? "<yes>" : "<>") << c.label;
    }
    EXPECT_EQ(renderText("<{{#if v}}yes{{/if}}>", json::object()), "<>") << "absent";
}

TEST(HandlebarsTemplateTest, EachRendersOncePerElementWithItsFields) {
    const json context = {
        {"title", "outer"},
        {"list", json::array({{{"name", "a"}, {"pw", "x"}}, {{"name", "b"}}, {{"name", "c"}, {"pw", ""}}})}};
    // Element b has no pw and c has an empty one; #if skips the colon part for both.
    EXPECT_EQ(renderText("{{#each list}}[{{name}}{{#if pw}}:{{pw}}{{/if}}{{title}}]{{/each}}", context),
              "[a:x][b][c]");  // names inside are the element's fields only
    EXPECT_EQ(renderText("<{{#each list}}x{{/each}}>", {{"list", json::array()}}), "<>");
    EXPECT_EQ(renderText("<{{#each list}}x{{/each}}>", json::object()), "<>");
    // A value that is not a list is treated like an empty one, not as an error.
    EXPECT_EQ(renderText("<{{#each list}}x{{/each}}>", {{"list", "text"}}), "<>");
    // The second outer element has no inner list, so it still renders its own parentheses with
    // nothing between them.
    EXPECT_EQ(
        renderText("{{#each outer}}({{#each inner}}{{v}}{{/each}}){{/each}}",
                   {{"outer", json::array({{{"inner", json::array({{{"v", 1}}, {{"v", 2}}})}}, json::object()})}}),
        "(12)()");
}

TEST(HandlebarsTemplateTest, StandaloneBlockLinesKeepTheirLineBreaks) {
    const std::string text = "a\n{{#if on}}\nb\n{{/if}}\nc\n{{#each list}}\n- {{v}}\n{{/each}}\nd\n";
    // Tags vanish but the line breaks around them stay. Each list element renders its body "\n-
    // v\n", so two elements give "\n- 1\n\n- 2\n", and the break after the closing tag follows.
    EXPECT_EQ(renderText(text, {{"on", true}, {"list", json::array({{{"v", 1}}, {{"v", 2}}})}}),
              "a\n\nb\n\nc\n\n- 1\n\n- 2\n\nd\n");
    // A block that renders nothing leaves the line break after its closing tag: one empty line.
    EXPECT_EQ(renderText(text, {{"on", false}, {"list", json::array()}}), "a\n\nc\n\nd\n");
    // The two blanks before a tag and the two after it join into a line of four.
    EXPECT_EQ(renderText("  {{#if on}}  \n  x  \n  {{/if}}  \n", {{"on", true}}), "    \n  x  \n    \n");
}

TEST(HandlebarsTemplateTest, TemplatesThatDoNotParseNameTheSourceAndThePosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines and columns count from 1, and an unclosed block is reported where it opens, not at the
    // end of the text. In the mismatch case {{#each x}} takes 11 characters, so the closing tag
    // stands at column 12. Four opening braces are read as a triple tag, leaving "{raw" as the
    // expression.
    const std::vector<Case> cases = {
        {"a\n  {{#if x}}\nb", "unclosed {{#if}} block at line 2, column 3"},
        {"{{#each x}}{{/if}}",
         "closing tag {{/if}} does not match {{#each}} opened at line 1, column 1 at line 1, "
         "column 12"},
        {"x\n{{/each}}", "closing tag {{/each}} without an open block at line 2, column 1"},
        {"{{#unless x}}{{/unless}}", "unknown block helper \"unless\" at line 1, column 1"},
        {"{{#with x}}{{/with}}", "unknown block helper \"with\" at line 1, column 1"},
        {"{{#if}}{{/if}}", "{{#if}} needs exactly one name, got \"\" at line 1, column 1"},
        {"{{#if a b}}{{/if}}", "{{#if}} needs exactly one name, got \"a b\" at line 1, column 1"},
        {"ok {{name", "unterminated tag at line 1, column 4"},
        {"{{{name}}", "unterminated tag at line 1, column 1"},
        {"{{#if x}}a{{else}}b{{/if}}", "unsupported expression \"else\" at line 1, column 11"},
        {"{{> partial}}", "unsupported expression \"> partial\" at line 1, column 1"},
        {"{{! comment }}", "unsupported expression \"! comment\" at line 1, column 1"},
        {"{{~name}}", "unsupported expression \"~name\" at line 1, column 1"},
        {"{{a.b}}", "unsupported expression \"a.b\" at line 1, column 1"},
        {"{{this}}", "unsupported expression \"this\" at line 1, column 1"},
        {"{{helper arg}}", "unsupported expression \"helper arg\" at line 1, column 1"},
        {"{{}}", "unsupported expression \"\" at line 1, column 1"},
        {"{{{{raw}}}}", "unsupported expression \"{raw\" at line 1, column 1"},
        {"\\{{name}}", "escaped mustache \"\\{{\" is not supported at line 1, column 1"},
    };
    for (const auto& c : cases) {
        try {
            HandlebarsTemplate::compile(c.text, "/templates/broken.hbs");
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "compiled: " << c.text;
        } catch (const common::IllegalStateError& error) {
            EXPECT_EQ(std::string(error.what()), "Template /templates/broken.hbs does not parse: " + c.message)
                << c.text;
        }
    }
}

TEST(HandlebarsTemplateTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    std::string text;
    // None of these blocks is closed, so an error is due in any case. What counts is that compile
    // gets as far as throwing it at a depth of 100000.
    for (int i = 0; i < 100000; ++i) {
        text += "{{#if x}}";
    }
    EXPECT_THROW(HandlebarsTemplate::compile(text, "/templates/deep.hbs"), common::IllegalStateError);
}

TEST(HandlebarsTemplateTest, TextOutsideTagsIsKeptByteForByte) {
    // The explicit length keeps the zero byte after the tab, where a plain C string would end, and
    // 14 also takes in the literal's closing zero. The added 0xFF byte is not valid UTF-8.
    const std::string text = std::string("a}}b { c\r\n\t\0d", 14) + "\xff";
    EXPECT_EQ(renderText(text, json::object()), text);
    EXPECT_EQ(renderText("", json::object()), "");
}

}  // namespace
}  // namespace halyard::render
