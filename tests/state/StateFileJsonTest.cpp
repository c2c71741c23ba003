/*
 * Checks the JSON text layer below the state files: writing a tree in one fixed layout, parsing
 * text into an array tree, and a flat form for arrays of plain objects that skips the tree. The
 * library's own parser and the tree writer serve as the reference, so several checks compare two
 * routes to the same text or values. readFlatStateFileArray gives no value for text outside its
 * form, while parseStateFileArray takes nested values too and throws with the caller's prefix. The
 * last tests cover the small rules applied to single integers, texts and times.
 */
#include "state/StateFileJson.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"

namespace halyard::state {
namespace {

using nlohmann::ordered_json;

TEST(StateFileJsonTest, LayoutOfArraysOfObjects) {
    EXPECT_EQ(writeStateFileJson(ordered_json::array()), "[ ]\n");

    auto one = ordered_json::array();
    // ordered_json writes names in the order they were added; plain nlohmann::json sorts them,
    // which would put configHash first.
    one.push_back(ordered_json{{"target", "BIRD_LG"}, {"configHash", "ab"}});
    EXPECT_EQ(writeStateFileJson(one),
              "[ {\n"
              "  \"target\" : \"BIRD_LG\",\n"
              "  \"configHash\" : \"ab\"\n"
              "} ]\n");

    auto two = one;
    // The objects of one array join as "}, {" on a single line, and the largest signed 64-bit
    // value keeps its digits, which a detour over double would lose.
    two.push_back(ordered_json{{"monitorId", -7}, {"since", 1700000000}, {"big", 9223372036854775807LL}});
    EXPECT_EQ(writeStateFileJson(two),
              "[ {\n"
              "  \"target\" : \"BIRD_LG\",\n"
              "  \"configHash\" : \"ab\"\n"
              "}, {\n"
              "  \"monitorId\" : -7,\n"
              "  \"since\" : 1700000000,\n"
              "  \"big\" : 9223372036854775807\n"
              "} ]\n");
}

TEST(StateFileJsonTest, NestedValuesIndentPerEnclosingObject) {
    // Indentation grows by two spaces per object, not per array: b stands four deep inside a,
    // while the array c stays on one line.
    ordered_json value{{"a", ordered_json{{"b", true}, {"c", ordered_json::array({1, 2})}}},
                       {"d", ordered_json::object()},
                       {"e", nullptr}};
    EXPECT_EQ(writeStateFileJson(value),
              "{\n"
              "  \"a\" : {\n"
              "    \"b\" : true,\n"
              "    \"c\" : [ 1, 2 ]\n"
              "  },\n"
              "  \"d\" : { },\n"
              "  \"e\" : null\n"
              "}\n");
}

TEST(StateFileJsonTest, StringsGetStandardEscapingOnly) {
    auto value = ordered_json::array({"a/b \xC3\xA9\xE2\x82\xAC \"q\" \\ \n\t\x01"});
    EXPECT_EQ(writeStateFileJson(value), "[ \"a/b \xC3\xA9\xE2\x82\xAC \\\"q\\\" \\\\ \\n\\t\\u0001\" ]\n");
    // The byte ff cannot occur in UTF-8, so this value has no JSON text, and the failure has to
    // arrive as the program's own error type.
    EXPECT_THROW(writeStateFileJson(ordered_json::array({"\xff"})), common::InvalidArgumentError);
    // Names and plain texts take the direct way, the rest the library's dump: both must agree.
    EXPECT_EQ(writeStateFileJson(ordered_json{{"k\"ey", "\x7f~ "}, {"u", 18446744073709551615ULL}, {"f", 1.5}}),
              "{\n"
              "  \"k\\\"ey\" : \"\x7f~ \",\n"
              "  \"u\" : 18446744073709551615,\n"
              "  \"f\" : 1.5\n"
              "}\n");
    EXPECT_THROW(writeStateFileJson(ordered_json{{"\xff", 1}}), common::InvalidArgumentError);
}

// The same tree, number kinds (signed, unsigned, float) included, which == does not tell apart.
void expectSameTree(const nlohmann::json& actual, const nlohmann::json& expected, const std::string& text) {
    ASSERT_EQ(actual.type(), expected.type()) << text;
    // Equality first: it proves that both containers have the same size, so the iterator a cannot
    // run past its end in the loop below. A failed ASSERT leaves just this call, and the caller's
    // loop goes on.
    ASSERT_EQ(actual, expected) << text;
    if (expected.is_structured()) {
        auto a = actual.begin();
        for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
            expectSameTree(*a, *e, text);
        }
    }
}

// State files are read by a plain reader first, and by the library's parser when the plain one
// gives up; the tree must be the library's either way.
TEST(StateFileJsonTest, ReadsTheLibrarysTree) {
    const std::string nested = std::string(40, '[') + "1" + std::string(40, ']');
    // The number rows sit at the edges where the library changes kind: 0 is unsigned but -0
    // signed, 18446744073709551615 still fits unsigned, and one more turns into a float, as does
    // one below the signed minimum. A repeated name keeps its last value, and a leading byte order
    // mark is skipped.
    const std::string texts[] = {
        "[ ]",
        "[ {\n  \"monitorId\" : 3,\n  \"ipAddress\" : \"10.0.0.1\",\n  \"since\" : 1700000000\n}, {\n} ]\n",
        "\t[1,-1,0,-0,9223372036854775807,-9223372036854775808,18446744073709551615]\r\n",
        "[18446744073709551616, -9223372036854775809, 5.0, 1e3, -2E-2, 0.5]",
        "[true,false,null,\"\",\" spaced \",\"~\\\"\\\\\\u00e9\\n\",\"\xC3\xA9\",\"\x7f\"]",
        "[{\"a\":1,\"a\":2,\"b\":{\"c\":[{}]}}]",
        "\xEF\xBB\xBF[1]",
        nested,
    };
    for (const auto& text : texts) {
        expectSameTree(parseStateFileArray(text, "P: "), nlohmann::json::parse(text), text);
    }
}

// The flat form that the stores read and write without a tree: its text is writeStateFileJson's
// for the same elements, and where it reads a text at all, it reads the library's values (the
// last of a repeated name winning); anything else is left to the tree.
TEST(StateFileJsonTest, TheFlatFormWritesAndReadsAsTheTree) {
    // Rebuilds one flat element as a tree object. The object passed in sets the rule for names:
    // ordered_json keeps their order for comparing written text, plain json matches what the
    // library parses. Assigning through the name lets a later member overwrite an earlier one of
    // the same name.
    const auto treeOf = [](const FlatJsonObject& element, auto object) {
        for (const auto& [name, value] : element.members()) {
            auto& member = object[std::string(name)];
            switch (value.kind()) {
                case FlatJsonValue::Kind::NUL:
                    member = nullptr;
                    break;
                case FlatJsonValue::Kind::BOOLEAN:
                    member = value.booleanValue();
                    break;
                // Signed and unsigned stay apart here because expectSameTree compares the number
                // kind as well; -0 has to come back signed.
                case FlatJsonValue::Kind::SIGNED:
                    member = value.signedValue();
                    break;
                case FlatJsonValue::Kind::UNSIGNED:
                    member = value.unsignedValue();
                    break;
                case FlatJsonValue::Kind::TEXT:
                    member = std::string(value.textValue());
                    break;
            }
        }
        return object;
    };
    FlatJsonObject first;
    first.add("monitorId", FlatJsonValue::integer(-3));
    first.add("ipAddress", FlatJsonValue::text("a/b \xC3\xA9 \"q\" \\ \n\t\x01"));
    first.add("u", FlatJsonValue::unsignedInteger(18446744073709551615ULL));
    first.add("k\"ey", FlatJsonValue::null());
    first.add("b", FlatJsonValue::boolean(false));
    const FlatJsonObject empty;
    // No element, one, and an empty object between two filled ones: the separators and the forms
    // "[ ]" and "{ }" must match the tree's layout.
    for (const auto& elements : std::vector<std::vector<FlatJsonObject>>{{}, {first}, {first, empty, first}}) {
        FlatStateFileWriter writer;
        auto tree = ordered_json::array();
        for (const auto& element : elements) {
            writer.add(element);
            tree.push_back(treeOf(element, ordered_json::object()));
        }
        EXPECT_EQ(writer.finish(), writeStateFileJson(tree));
    }
    FlatJsonObject notUtf8;
    notUtf8.add("ipAddress", FlatJsonValue::text("\xff"));
    FlatStateFileWriter writer;
    // The bad text is refused by add itself, not put off until finish.
    EXPECT_THROW(writer.add(notUtf8), common::InvalidArgumentError);

    const std::string read[] = {
        "[ ]\n",
        " [ {\n  \"monitorId\" : 3,\n  \"ipAddress\" : \"10.0.0.1\",\n  \"since\" : 1700000000\n}, { } ]\n",
        "[{\"a\":1,\"a\":\"two\",\"n\":null,\"t\":true,\"f\":false,\"m\":-0,\"x\":-9223372036854775808}]",
        "[{\"u\":18446744073709551615,\"s\":\" \"}]",
    };
    for (const auto& text : read) {
        const auto elements = readFlatStateFileArray(text);
        ASSERT_TRUE(elements) << text;
        nlohmann::json tree = nlohmann::json::array();
        for (const auto& element : *elements) {
            tree.push_back(treeOf(element, nlohmann::json::object()));
        }
        expectSameTree(tree, nlohmann::json::parse(text), text);
    }
    // Some of these are valid JSON, such as a fraction, an escape or a nested array, and some are
    // broken. The flat reader does not tell them apart: both give no value instead of an error,
    // and the verdict is left to the full parser.
    const std::string leftToTheTree[] = {
        "",
        " ",
        "null",
        "[1]",
        "[[]]",
        "[{\"a\":[1]}]",
        "[{\"a\":{}}]",
        "[{}",
        "[{},]",
        "[{}] x",
        "[{\"a\":1.5}]",
        "[{\"a\":1e3}]",
        "[{\"a\":01}]",
        "[{\"a\":\"\\n\"}]",
        "[{\"a\":\"\xC3\xA9\"}]",
        "[{\"a\":18446744073709551616}]",
        "{\"a\":1}",
        "[{\"a\"}]",
    };
    for (const auto& text : leftToTheTree) {
        EXPECT_FALSE(readFlatStateFileArray(text)) << text;
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string message;  // empty: parses
};
// GoogleTest finds this overload through the argument's namespace and shows the case's name on
// failure, not the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class StateFileJsonParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StateFileJsonParseTest, ArrayOrTheDetail) {
    const auto& c = GetParam();
    if (c.message.empty()) {
        EXPECT_TRUE(parseStateFileArray(c.text, "P: ").is_array());
        return;
    }
    try {
        parseStateFileArray(c.text, "P: ");
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

// The library's messages also carry an error id, the line and column, and the text last read; the
// expected details have none of these, so parseStateFileArray has to leave them out. Texts with a
// NUL pass their length, 20 or 6 for instance, because a std::string built from a bare literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileJsonParseTest,
    ::testing::Values(
        ParseCase{"Empty", "", "P: expected JSON array"},
        ParseCase{"OnlyWhiteSpace", " \r\n\t ", "P: expected JSON array"},
        ParseCase{"Null", "null", "P: expected JSON array"}, ParseCase{"Object", "{\"a\":1}", "P: expected JSON array"},
        ParseCase{"Number", " 5 ", "P: expected JSON array"}, ParseCase{"Array", " [ {}, 1 ]\n", ""},
        ParseCase{"Literal", "x", "P: invalid JSON: parse error: syntax error while parsing value - invalid literal"},
        ParseCase{"Unterminated", "[\n{\"a\":",
                  "P: invalid JSON: parse error: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
        ParseCase{"TextAfterTheValue", "[ ] [ ]",
                  "P: invalid JSON: parse error: syntax error while parsing value - unexpected '['; "
                  "expected end of input"},
        // The library would stop at the NUL and take what stands before it.
        ParseCase{"NulAfterTheValue", std::string("[ ]\0[ {\"a\" : 1.5 } ]", 20),
                  "P: invalid JSON: the text holds a NUL character"},
        ParseCase{"NulInAString", std::string("[\"a\0\"]", 6), "P: invalid JSON: the text holds a NUL character"},
        ParseCase{"OnlyNul", std::string(1, '\0'), "P: invalid JSON: the text holds a NUL character"},
        ParseCase{"NumberBeyondDouble", "[1e400]", "P: invalid JSON: number overflow"},
        ParseCase{"Comment", "[ ] // x",
                  "P: invalid JSON: parse error: syntax error while parsing value - invalid literal"},
        ParseCase{"LeadingZero", "[01]",
                  "P: invalid JSON: parse error: syntax error while parsing array - unexpected number literal; "
                  "expected ']'"},
        ParseCase{"TrailingComma", "[{\"a\":1,}]",
                  "P: invalid JSON: parse error: syntax error while parsing object key - unexpected '}'; "
                  "expected string literal"},
        ParseCase{"MissingColon", "[{\"a\" 1}]",
                  "P: invalid JSON: parse error: syntax error while parsing object separator - unexpected number "
                  "literal; expected ':'"},
        ParseCase{"UnterminatedString", "[\"a",
                  "P: invalid JSON: parse error: syntax error while parsing value - invalid string: missing closing "
                  "quote"},
        ParseCase{"ShortLiteral", "[tru]",
                  "P: invalid JSON: parse error: syntax error while parsing value - invalid literal"},
        ParseCase{"LoneMinus", "[-]",
                  "P: invalid JSON: parse error: syntax error while parsing value - invalid number; expected digit "
                  "after '-'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the plain reader and through the library alike (a fraction sends a text to the
// library): 64 levels are read, 65 are refused before any tree is built.
TEST(StateFileJsonTest, NestingDeeperThanSixtyFourLevelsIsRefused) {
    const auto nested = [](std::size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    for (const std::string inner : {"", "1.5", "{}"}) {
        SCOPED_TRACE(inner);
        // The empty object is a level itself, so 63 arrays around {} make 64, while an empty text
        // or 1.5 adds none to its 64 arrays.
        const std::size_t arrays = inner == "{}" ? 63 : 64;
        EXPECT_TRUE(parseStateFileArray(nested(arrays, inner), "P: ").is_array());
        try {
            parseStateFileArray(nested(arrays + 1, inner), "P: ");
            ADD_FAILURE() << "read 65 levels";
        } catch (const common::IllegalStateError& error) {
            EXPECT_EQ(std::string(error.what()), "P: nested deeper than 64 levels");
        }
    }
    // At this depth a reader that recurses once per level could run out of stack, so the text has
    // to end in an ordinary exception.
    EXPECT_THROW(parseStateFileArray(std::string(200000, '['), "P: "), common::IllegalStateError);
    // Brackets in strings, after an escaped quotation mark too, are no nesting.
    EXPECT_TRUE(parseStateFileArray("[\"\\\"" + std::string(100, '[') + "\", 1.5]", "P: ").is_array());
}

TEST(StateFileJsonTest, IntegerValuesAreJsonIntegersWithinSigned64Bits) {
    // 9223372036854775808 is one past the signed maximum: the library still parses it, as
    // unsigned, but it must give no value instead of wrapping to a negative one. 5.0 and 1e3 are
    // whole numbers yet parse as floats, and so are refused.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"5", 5},
        {"-1", -1},
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(integerValue(nlohmann::json::parse(text)), expected) << text;
    }
}

TEST(StateFileJsonTest, TextValuesAreNonBlankStringsUnchanged) {
    EXPECT_EQ(nonBlankTextValue(nlohmann::json(" 10.0.0.1 ")), " 10.0.0.1 ");
    EXPECT_EQ(nonBlankTextValue(nlohmann::json("")), std::nullopt);
    // Blank goes beyond ASCII spaces: a no-break space, a line separator (U+2028) and the control
    // character 1f count too.
    EXPECT_EQ(nonBlankTextValue(nlohmann::json(" \t\xC2\xA0\xE2\x80\xA8\x1f")), std::nullopt);
    EXPECT_EQ(nonBlankTextValue(nlohmann::json(nullptr)), std::nullopt);
    EXPECT_EQ(nonBlankTextValue(nlohmann::json(5)), std::nullopt);
}

TEST(StateFileJsonTest, EpochSecondsRule) {
    EXPECT_EQ(toEpochSeconds(4294967295), 4294967295);
    // From 4294967296 up the value is taken as milliseconds and divided by 1000, the rest dropped:
    // 4294967296 gives 4294967, and 1700000000999 gives 1700000000 without rounding up. The
    // negative value is left alone despite its size.
    EXPECT_EQ(toEpochSeconds(4294967296), 4294967);
    EXPECT_EQ(toEpochSeconds(1700000000999), 1700000000);
    EXPECT_EQ(toEpochSeconds(0), 0);
    EXPECT_EQ(toEpochSeconds(-5000000000), -5000000000);
    EXPECT_EQ(atIndex(1), " at index 1");
}

}  // namespace
}  // namespace halyard::state
