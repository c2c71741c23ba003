/*
 * Covers the step that turns settings files into a flat, ordered list of key and value texts, for
 * properties syntax and for YAML. Values stay text at this stage, and repeated keys are kept in
 * order, so expectations compare whole lists rather than maps. Broken content raises
 * `IllegalStateError` naming the file, while a file that is absent raises `IoError`. YAML gets
 * extra tests for aliases, since a short text can describe a huge, very deep or endless structure.
 */
#include "config/SettingsFileReader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::config {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace {

// The second argument is only a label for error messages, so tests that ignore the message can use
// a fixed one.
SettingEntries properties(const std::string& text) {
    return SettingsFileReader::parseProperties(text, "test");
}

}  // namespace

TEST(SettingsFileReaderTest, PropertiesLineForms) {
    struct Case {
        const char* text;
        SettingEntries expected;
    };
    // Only the first separator splits the line, and blanks around it are dropped. A line continues
    // only after an odd number of backslashes, since each pair stands for one literal backslash.
    // Two escaped surrogates join into one four-byte character, while a lone one becomes U+FFFD. A
    // byte order mark is removed only at the very start of the text, and an entry with an empty
    // key is dropped.
    const Case cases[] = {
        {"a=1", {{"a", "1"}}},
        {"a:1", {{"a", "1"}}},
        {"a 1", {{"a", "1"}}},
        {"  a  =  1", {{"a", "1"}}},
        {"a = 1  ", {{"a", "1  "}}},  // trailing blanks belong to the value
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"a = = b", {{"a", "= b"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a\\=b=c", {{"a=b", "c"}}},
        {"a\\ b = c", {{"a b", "c"}}},
        {"# comment\n! also\n  # indented\n\nb=2", {{"b", "2"}}},
        {"a=1 # not a comment", {{"a", "1 # not a comment"}}},
        {"a=one \\\n    two", {{"a", "one two"}}},
        {"a=one\\\r\n  two\\\r  three", {{"a", "onetwothree"}}},
        {"a=ends\\\\\nb=2", {{"a", "ends\\"}, {"b", "2"}}},  // an even number of backslashes does not continue
        {"a=x\\\n# kept\nb=2", {{"a", "x# kept"}, {"b", "2"}}},
        {"# comment \\\nb=2", {{"b", "2"}}},  // a comment line never continues
        {"a=tail\\", {{"a", "tail"}}},
        {"a=\\t\\n\\r\\f\\q\\\\", {{"a", "\t\n\r\fq\\"}}},
        {"a=\\u00e9\\u20AC", {{"a", "\xC3\xA9\xE2\x82\xAC"}}},
        {"a=\\uD83D\\uDE00", {{"a", "\xF0\x9F\x98\x80"}}},
        {"a=\\uD83Dx", {{"a", "\xEF\xBF\xBDx"}}},
        {"a=caf\xC3\xA9", {{"a", "caf\xC3\xA9"}}},
        {"a=1\na=2", {{"a", "1"}, {"a", "2"}}},
        {"=orphan\nb=2", {{"b", "2"}}},
        {"\xEF\xBB\xBFx=1\ny=\xEF\xBB\xBF", {{"x", "1"}, {"y", "\xEF\xBB\xBF"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(properties(c.text), c.expected) << c.text;
    }
}

TEST(SettingsFileReaderTest, MalformedUnicodeEscapeNamesTheFile) {
    try {
        // The "g" is no hexadecimal digit, so the escape is broken; the case at the end of this
        // test stops after two of the four digits. Both must raise an error instead of yielding a
        // guessed character.
        SettingsFileReader::parseProperties("a=\\u12g4", "/etc/halyard/application.properties");
        FAIL() << "expected an error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'/etc/halyard/application.properties'"));
        EXPECT_THAT(error.what(), HasSubstr("\\uxxxx"));
    }
    EXPECT_THROW(properties("a=\\u12"), common::IllegalStateError);
}

TEST(SettingsFileReaderTest, YamlIsFlattenedToDottedKeys) {
    // Nested map keys are joined with dots and list items get an index, so the second object's
    // name becomes `halyard.objects[1].name`. A key that already contains dots is joined as it
    // stands. Null in either spelling becomes empty text, and 0x1F stays unconverted for the
    // binder to read later.
    auto entries = SettingsFileReader::parseYaml(R"(
halyard:
  bird:
    lg-enabled: true
    birdc-path: ""
  supervisor.type: systemd
  scheduler-cron: '*/30 * * * * *'
  empty:
  tilde: ~
  block: |
    line one
    line two
  list: [a, b]
  objects:
    - name: x
    - name: y
top: 0x1F
)",
                                                 "test.yaml");
    EXPECT_THAT(
        entries,
        ElementsAre(Pair("halyard.bird.lg-enabled", "true"), Pair("halyard.bird.birdc-path", ""),
                    Pair("halyard.supervisor.type", "systemd"), Pair("halyard.scheduler-cron", "*/30 * * * * *"),
                    Pair("halyard.empty", ""), Pair("halyard.tilde", ""), Pair("halyard.block", "line one\nline two\n"),
                    Pair("halyard.list[0]", "a"), Pair("halyard.list[1]", "b"), Pair("halyard.objects[0].name", "x"),
                    Pair("halyard.objects[1].name", "y"), Pair("top", "0x1F")));
}

TEST(SettingsFileReaderTest, YamlDocumentsAndEmptyFiles) {
    EXPECT_TRUE(SettingsFileReader::parseYaml("", "x").empty());
    EXPECT_TRUE(SettingsFileReader::parseYaml("# only a comment\n", "x").empty());
    // Documents in one file are appended one after another. Both values of `a` remain, in file
    // order, so choosing between them is left to whoever consumes the entries.
    EXPECT_THAT(SettingsFileReader::parseYaml("a: 1\n---\na: 2\nb: 3\n", "x"),
                ElementsAre(Pair("a", "1"), Pair("a", "2"), Pair("b", "3")));
}

TEST(SettingsFileReaderTest, InvalidYamlNamesTheFile) {
    // The top level has to be a map with plain keys: a list, a bare scalar or a list used as a key
    // has no dotted name to be stored under.
    for (const char* text :
         {"halyard:\n  bird: [unclosed\n", "a: b: c\n", "- a\n- b\n", "just text\n", "? [a, b]\n: c\n",
          // A stray "," where a document starts, on which yaml-cpp's own reading never ends.
          ",", "a: 1\n---\n,\n", "a: 1\n...\n, b\n"}) {
        try {
            SettingsFileReader::parseYaml(text, "/srv/config/application.yml");
            ADD_FAILURE() << "expected an error for: " << text;
        } catch (const common::IllegalStateError& error) {
            EXPECT_THAT(error.what(), HasSubstr("Invalid settings file '/srv/config/application.yml': ")) << text;
        }
    }
}

TEST(SettingsFileReaderTest, YamlAliasesRepeatTheirValue) {
    // An alias is expanded under the path where it is used, so `use` gets its own copies of the
    // entries of `base`.
    EXPECT_THAT(SettingsFileReader::parseYaml("base: &b {x: 1, y: [2]}\nuse: *b\nname: &n text\nagain: *n\n", "x"),
                ElementsAre(Pair("base.x", "1"), Pair("base.y[0]", "2"), Pair("use.x", "1"), Pair("use.y[0]", "2"),
                            Pair("name", "text"), Pair("again", "text")));
}

TEST(SettingsFileReaderTest, YamlGraphsThatCannotBeFlattenedAreRefused) {
    // Ten levels of tenfold aliases would be ten billion values.
    std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    // The text stays tiny while the expansion explodes, so the size of the file says nothing and
    // values must be counted during flattening. Levels l0 to l3 hold 10 + 100 + 1000 + 10000 =
    // 11110 values, and l4 alone adds 100000, which passes the limit there.
    for (int level = 1; level < 10; ++level) {
        std::string previous = "*l" + std::to_string(level - 1);
        laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) {
            laughs += (i == 0 ? "" : ", ") + previous;
        }
        laughs += "]\n";
    }
    // The parser stops nesting far below 1000 levels, but aliases stack: each of these maps holds
    // the one before it 300 levels down.
    std::string deep;
    // Depth adds up along the chain: c0 has 300 levels, c1 600, c2 900 and c3 1200, so only the
    // last one crosses the limit of 1000.
    for (int chain = 0; chain < 4; ++chain) {
        deep += "c" + std::to_string(chain) + ": &c" + std::to_string(chain) + " ";
        for (int level = 0; level < 300; ++level) {
            deep += "{a: ";
        }
        // The innermost value is 1 for the first chain and an alias of the previous chain for the
        // others. The blank after the alias keeps its name apart from the closing braces.
        deep += (chain == 0 ? std::string("1") : "*c" + std::to_string(chain - 1) + " ") + std::string(300, '}') + "\n";
    }
    struct Case {
        std::string text;
        std::string detail;
    };
    // For a value that contains itself, the message gives the path of the alias, not of the
    // anchor: 'a.b' inside a map, 'a[1]' inside a list.
    const Case cases[] = {
        {"a: &a\n  b: *a\n", "the value of 'a.b' is an alias of a value that holds it"},
        {"a: &a [x, *a]\n", "the value of 'a[1]' is an alias of a value that holds it"},
        {laughs, "more than 100000 values"},
        {deep, "nested deeper than 1000 levels"},
    };
    for (const auto& c : cases) {
        try {
            SettingsFileReader::parseYaml(c.text, "application.yml");
            // The generated texts run to thousands of characters, so only the start is printed.
            ADD_FAILURE() << "expected an error for: " << c.text.substr(0, 40);
        } catch (const common::IllegalStateError& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid settings file 'application.yml': " + c.detail);
        }
    }
}

TEST(SettingsFileReaderTest, ReadChoosesTheSyntaxByExtension) {
    testing::TempDir dir;
    auto props = dir.write("application.properties", "halyard.bird.lg-enabled: true\n");
    auto yaml = dir.write("application.yml", "halyard: {bird: {lg-enabled: true}}\n");
    EXPECT_THAT(SettingsFileReader::read(props), ElementsAre(Pair("halyard.bird.lg-enabled", "true")));
    // Read with the properties rules, this line would give the key `halyard` with the rest as its
    // value, so the dotted key proves that the YAML parser was chosen for .yml.
    EXPECT_THAT(SettingsFileReader::read(yaml), ElementsAre(Pair("halyard.bird.lg-enabled", "true")));
    EXPECT_THROW(SettingsFileReader::read(dir / "missing.yaml"), common::IoError);
}

}  // namespace halyard::config
