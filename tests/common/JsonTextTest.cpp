/*
 * Holds appendJsonString to the output of the JSON library's own dump, byte for byte. Chosen texts
 * are compared with a written-out result and with the library, and a sweep over short byte strings
 * is compared with the library alone. Malformed UTF-8 is part of both, since it must be replaced
 * and not rejected.
 */
#include "common/JsonText.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace halyard::common {
namespace {

std::string written(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string libraryDump(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonTextTest, WritesStringsAsTheLibrarysDumpDoes) {
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The number of replacement characters matters. A sequence cut short counts once for its
    // well-formed start, so F0 9F 98 at the end gives one. In E0 80 80 the second byte can't
    // follow E0, so each of the three bytes is replaced by itself.
    const std::vector<Case> cases = {
        {"empty", "", R"("")"},
        {"plain address", "2001:db8::1%eth0", R"("2001:db8::1%eth0")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other controls in lower-case hex", std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"DEL and slash copied", "\x7f/", "\"\x7f/\""},
        {"two-, three- and four-byte UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"stray continuation byte", "a\x80z", "\"a" + fffd + "z\""},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", "\"" + fffd + fffd + fffd + fffd + "\""},
        {"overlong three-byte form", "\xE0\x80\x80", "\"" + fffd + fffd + fffd + "\""},
        {"surrogate", "\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        {"sequence broken by ASCII, which is kept", "\xE2\x82x", "\"" + fffd + "x\""},
        {"sequence broken by a quote, which is escaped", "\xC3\"", "\"" + fffd + "\\\"\""},
        {"sequence broken by a new lead byte", "\xE2\xC3\xA9", "\"" + fffd + "\xC3\xA9\""},
        {"truncated at the end", "ok\xF0\x9F\x98", "\"ok" + fffd + "\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.text), c.expected) << c.label;
        EXPECT_EQ(written(c.text), libraryDump(c.text)) << c.label;
    }
}

TEST(JsonTextTest, EverySingleByteAndEveryPairMatchesTheLibrary) {
    for (int first = 0; first < 256; ++first) {
        const std::string one(1, static_cast<char>(first));
        ASSERT_EQ(written(one), libraryDump(one)) << "byte " << first;
        for (int second = 0; second < 256; ++second) {
            // The trailing BF is a continuation byte, so the sweep also covers three-byte
            // sequences that it completes, such as E2 82 BF. ASSERT stops at the first mismatch
            // instead of reporting thousands.
            const std::string two = one + static_cast<char>(second) + "\xBF";
            ASSERT_EQ(written(two), libraryDump(two)) << "bytes " << first << ", " << second;
        }
    }
}

TEST(JsonTextTest, AppendsToWhatIsThere) {
    std::string out = "[";
    appendJsonString(out, "x");
    EXPECT_EQ(out, "[\"x\"");
}

}  // namespace
}  // namespace halyard::common
