/*
 * Pins the behaviour of the regular expression wrapper that callers rely on: named and numbered
 * groups, the multiline, dotAll, caseless and utf options, whole matches against searches, and
 * splitting. Bad patterns and exhausted engine limits must surface as exceptions, while a search
 * that finds nothing returns a match object that tests false.
 */
#include "common/Regex.hpp"

#include <gtest/gtest.h>

#include "common/Errors.hpp"

namespace halyard::common {

TEST(RegexTest, NamedGroupsAndGroupsThatTookNoPart) {
    Regex regex{R"((?<key>\w+)=(?<value>\d+)?)"};
    auto m = regex.search("  port=1179 ");
    ASSERT_TRUE(m);
    EXPECT_EQ(m.start(), 2u);
    EXPECT_EQ(m.text(), "port=1179");
    EXPECT_EQ(m.group("key"), "port");
    EXPECT_EQ(m.group("value"), "1179");
    EXPECT_EQ(m.group(2), "1179");

    // The value group is optional, so the match succeeds on "port=" and leaves that group unset. A
    // number beyond the last group also gives nullopt, but an unknown name is an error.
    auto unset = regex.search("port=x");
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset.group("value"), std::nullopt);
    EXPECT_EQ(unset.group(7), std::nullopt);
    EXPECT_THROW(unset.group("nope"), InvalidArgumentError);
    EXPECT_FALSE(regex.search("= ="));
    // Asking a failed match for a group is allowed and gives nullopt.
    EXPECT_EQ(regex.search("= =").group("key"), std::nullopt);
}

TEST(RegexTest, MultiLineAnchorsAndLineBreaks) {
    Regex line{R"(^b(?<rest>.*)$)", {.multiline = true}};
    // LF, CRLF and a lone CR each end a line, and no CR may end up in the captured rest.
    for (std::string subject : {"a\nbx\nc", "a\r\nbx\r\nc", "a\rbx\rc"}) {
        auto m = line.search(subject);
        ASSERT_TRUE(m) << subject;
        EXPECT_EQ(m.group("rest"), "x") << subject;
    }
    EXPECT_FALSE(Regex(R"(^b)").search("a\nb"));
    // \s takes line breaks, `.` does not unless asked.
    EXPECT_EQ(Regex(R"(a\s+(?<n>\S+))").search("a\n\n b").group("n"), "b");
    EXPECT_FALSE(Regex(R"(a.b)").search("a\nb"));
    EXPECT_TRUE(Regex(R"(a.b)", {.dotAll = true}).search("a\nb"));
    EXPECT_TRUE(Regex(R"(bgp)", {.caseless = true}).search("BGP"));
    // The search starts at offset 1, where no line begins, so the first match is the second line.
    EXPECT_EQ(line.search("bx\nby", 1).group("rest"), "y");
}

TEST(RegexTest, WholeMatchesAndSearchesDiffer) {
    Regex name{R"(^customer_router_\d+_v[46]$)"};
    EXPECT_TRUE(name.matchesWhole("customer_router_7_v4"));
    EXPECT_FALSE(name.matchesWhole("customer_router_7_v4\n"));
    // "$" also matches just before a final line break, so a search accepts the name with one
    // appended. matchesWhole must cover the last character too and refuses it.
    EXPECT_TRUE(name.search("customer_router_7_v4\n"));
    EXPECT_FALSE(Regex(R"(\d+)").matchesWhole("12a"));
    EXPECT_TRUE(Regex(R"(\d+)").search("12a"));
}

TEST(RegexTest, SplitDropsTrailingEmptyPieces) {
    Regex blank{R"(\n\s*\n)"};
    using Pieces = std::vector<std::string_view>;
    // The blanks between b and c are taken by one greedy separator, so no empty piece appears
    // between them.
    EXPECT_EQ(blank.split("a\n\nb\n \t\n\nc"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(blank.split(""), (Pieces{""}));
    EXPECT_EQ(blank.split("abc"), (Pieces{"abc"}));
    EXPECT_EQ(blank.split("\n\na"), (Pieces{"", "a"}));
    EXPECT_EQ(blank.split("a\n\n\n\n"), (Pieces{"a"}));
    // Both pieces around the separator are empty and are dropped, which leaves nothing; the empty
    // subject above has no separator and comes back as one piece.
    EXPECT_EQ(blank.split("\n\n"), (Pieces{}));
    EXPECT_EQ(Regex("").split("abc"), (Pieces{"a", "b", "c"}));
    // In UTF mode an empty pattern splits between characters, so the two bytes of the first one
    // stay together.
    EXPECT_EQ(Regex("", {.utf = true}).split("\xC3\xA9x"), (Pieces{"\xC3\xA9", "x"}));
}

TEST(RegexTest, BytesAndUtf8Subjects) {
    // Without UTF mode any bytes are a subject; the classes are the ASCII ones.
    std::string binary("\x00\xff\xfe abc\x00", 8);
    EXPECT_EQ(Regex(R"(\w+)").search(binary).text(), "abc");
    // C2 A0 is the no-break space in UTF-8. Without UTF mode these are two separate bytes, neither
    // of them ASCII white space.
    EXPECT_FALSE(Regex(R"(\s)").search("\xC2\xA0"));
    EXPECT_TRUE(Regex(R"(\s)", {.utf = true}).search("\xC2\xA0"));
    // Invalid UTF-8 is searched around, never matched.
    EXPECT_EQ(Regex(R"(\w+)", {.utf = true})
                  .search("\xff\xfe"
                          "abc")
                  .text(),
              "abc");
}

TEST(RegexTest, InvalidPatternIsAnInvalidArgument) {
    try {
        Regex regex{"(?<open"};
        ADD_FAILURE() << "compiled";
    } catch (const InvalidArgumentError& error) {
        EXPECT_NE(std::string(error.what()).find("Invalid regular expression at offset"), std::string::npos);
    }
}

TEST(RegexTest, EngineLimitsAreReportedNotCrashed) {
    // Catastrophic backtracking reaches the match limit.
    Regex nested{R"((a+)+$)"};
    // The run of a's can be divided between the inner and the outer repeat in exponentially many
    // ways, and the final b makes each of them fail. Reaching the limit must not look like "no
    // match".
    EXPECT_THROW(nested.search(std::string(64, 'a') + "b"), IllegalStateError);
}

}  // namespace halyard::common
