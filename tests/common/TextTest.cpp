/*
 * Tests trimming, lossy UTF-8 decoding and strict UTF-8 validation. The decoder under test is
 * compared with a plain reference decoder kept here, over chosen malformed sequences at many
 * offsets and over random texts. The same reference also checks isValidUtf8, because a text is
 * valid exactly when lossy decoding leaves it unchanged.
 */
#include "common/Text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halyard::common {

namespace {

// The decoder as first written, one code point at a time: the fast decoder must give exactly its
// bytes for every input, valid or not.
std::string referenceDecodeUtf8Lossy(std::string_view s) {
    // Gives the length of the well-formed sequence at pos, or nullopt. For E2 82 AC the lead byte
    // contributes 2, the next byte makes it 0x82 and the last 0x20AC, which is above the minimum
    // of 0x800 for three bytes, so the length is 3.
    const auto decodedLength = [&s](std::size_t pos) -> std::optional<std::size_t> {
        const auto b0 = static_cast<unsigned char>(s[pos]);
        if (b0 < 0x80) {
            return 1;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so
        // neither counts as a lead byte.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // Must come before the loop, which would otherwise read past the end of a truncated
        // sequence.
        if (pos + length > s.size()) {
            return std::nullopt;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto b = static_cast<unsigned char>(s[pos + i]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, which is below 0x800. The
        // last range is the surrogates, such as ED A0 80 for 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        return length;
    };
    // Tells how many bytes one replacement character stands for: the longest start that could
    // still have become a valid sequence, and at least one byte. E2 82 followed by x gives 2, so x
    // is kept; E0 80 AF gives 1 three times.
    const auto malformedLength = [&s](std::size_t pos) {
        const auto b0 = static_cast<unsigned char>(s[pos]);
        std::size_t expected = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                               : b0 >= 0xE0 && b0 <= 0xEF ? 3
                               : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                          : 1;
        std::size_t length = 1;
        while (length < expected && pos + length < s.size()) {
            const auto b = static_cast<unsigned char>(s[pos + length]);
            if ((b & 0xC0) != 0x80) {
                break;
            }
            // After these four lead bytes the second byte has a narrower range than 80 to BF.
            // Outside it the sequence is already lost, so the lead byte is replaced alone.
            if (length == 1 && ((b0 == 0xE0 && b < 0xA0) || (b0 == 0xED && b > 0x9F) || (b0 == 0xF0 && b < 0x90) ||
                                (b0 == 0xF4 && b > 0x8F))) {
                break;
            }
            ++length;
        }
        return length;
    };
    std::string out;
    std::size_t pos = 0;
    // Either branch moves pos by at least one byte, so the loop ends on any input.
    while (pos < s.size()) {
        if (auto length = decodedLength(pos)) {
            out.append(s.substr(pos, *length));
            pos += *length;
        } else {
            out += "\xEF\xBF\xBD";
            pos += malformedLength(pos);
        }
    }
    return out;
}

}  // namespace

TEST(TextTest, TrimRemovesTheWholeWhiteSpaceSet) {
    // Besides ASCII blanks the set holds the control characters 1C to 1F, the no-break space,
    // U+2000, U+2028 and U+3000. The blank between a and b stays, as only the ends are trimmed.
    EXPECT_EQ(trim(" \t\n\v\f\r\x1c\x1f a b \xC2\xA0\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80"), "a b");
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "x"),
              "\xE2\x80\x8B"
              "x");  // zero-width space is not white space
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \xE2\x80\xA9 "));
    EXPECT_FALSE(isBlank(" . "));
    // A malformed byte is not white space, and trim leaves it as it is.
    EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(TextTest, LossyDecodingReplacesMalformedSequences) {
    EXPECT_EQ(decodeUtf8Lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(decodeUtf8Lossy("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(decodeUtf8Lossy("\xE2\x82"), "\xEF\xBF\xBD");
    // C0 can't start a sequence and AF is then a stray continuation byte, so there are two
    // replacements; the truncated E2 82 above counts as one.
    EXPECT_EQ(decodeUtf8Lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every sequence here is placed at each offset of a long ASCII text (so it falls inside, across
// and after the blocks that the fast path skips), followed by ASCII or by the end of the buffer.
TEST(TextTest, LossyDecodingGivesTheBytesOfTheCodePointDecoder) {
    const std::vector<std::string> sequences = {
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBD",  // valid
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x80\xAF",
        "\xE0\x9F\xBF",
        "\xF0\x80\x80\xAF",
        "\xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xED\xA0\x80\xED\xB0\x80",  // surrogates
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xFE\xFF",  // out of range
        "\x80",
        "\xBF\x80\x80",
        "\xC3",
        "\xE2\x82",  // stray, truncated
        "\xF0\x9F\x98",
        "\xF0\x9F",
        "\xF0",
        "\xC3\xC3\xA9",
        "\xE2\x82x",
    };
    for (const auto& sequence : sequences) {
        // Offsets up to 70 put the sequence before, across and after the boundaries at 8, 16, 32
        // and 64 bytes.
        for (std::size_t at = 0; at <= 70; ++at) {
            for (const std::string tail : {"", "tail of ascii text, long enough for a block or two"}) {
                const std::string text = std::string(at, 'a') + sequence + tail;
                ASSERT_EQ(decodeUtf8Lossy(text), referenceDecodeUtf8Lossy(text)) << at << " " << text;
                // The same text as a temporary: passing an rvalue must not change the result.
                ASSERT_EQ(decodeUtf8Lossy(std::string(text)), referenceDecodeUtf8Lossy(text)) << at << " " << text;
                ASSERT_EQ(isValidUtf8(text), referenceDecodeUtf8Lossy(text) == text) << at << " " << text;
            }
        }
    }
    // Random bytes, mostly ASCII with lead and continuation bytes strewn in.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int round = 0; round < 20'000; ++round) {
        std::string text(static_cast<std::size_t>(length(random)), 'x');
        for (auto& c : text) {
            const int k = kind(random);
            // Six in ten characters are printable ASCII from 0x20 to 0x7E, two in ten are
            // continuation bytes from 0x80 to 0xBF, and the rest may be any byte. Evenly random
            // bytes would hardly ever form longer runs of ASCII.
            c = static_cast<char>(k < 6   ? 0x20 + byte(random) % 0x5F
                                  : k < 8 ? 0x80 + byte(random) % 0x40
                                          : byte(random));
        }
        ASSERT_EQ(decodeUtf8Lossy(text), referenceDecodeUtf8Lossy(text)) << round;
        ASSERT_EQ(decodeUtf8Lossy(std::string(text)), referenceDecodeUtf8Lossy(text)) << round;
        ASSERT_EQ(isValidUtf8(text), referenceDecodeUtf8Lossy(text) == text) << round;
    }
}

TEST(TextTest, StrictValidation) {
    EXPECT_TRUE(isValidUtf8("plain \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xE0\x80\xAF"));      // overlong
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xC3"));              // truncated
}

// ASCII is checked in blocks of eight bytes: a sequence at any position within or across a block
// must still be decoded.
TEST(TextTest, StrictValidationAtEveryPositionOfLongText) {
    // Offsets 0 to 17 pass through two whole blocks and into a third.
    for (std::size_t at = 0; at <= 17; ++at) {
        const std::string ascii(20, 'a');
        EXPECT_TRUE(isValidUtf8(ascii.substr(0, at) + "\xC3\xA9" + ascii)) << at;
        // Without text behind it the sequence also has to be recognised at the very end of the
        // buffer.
        EXPECT_TRUE(isValidUtf8(ascii.substr(0, at) + "\xF0\x9F\x98\x80")) << at;
        EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xC3" + ascii)) << at;
        EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xED\xA0\x80" + ascii)) << at;
        // Here the buffer ends in the middle of a sequence, which must be noticed without reading
        // on.
        EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xE2\x82")) << at;
    }
}

}  // namespace halyard::common
