/*
 * Provides UTF-8 decoding, encoding and repair, along with trimming, splitting, joining and ASCII
 * case changes. Repair first measures the valid prefix; text that is valid throughout is returned
 * as it is, and otherwise valid runs are copied with U+FFFD between them. Trimming decodes whole
 * code points from both ends, so it recognises Unicode blanks without cutting a character apart.
 * The functions share no state.
 */
#include "common/Text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace halyard::common {

namespace {

// One decoded code point and its length in bytes; nothing when the sequence at `pos` is malformed.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// `pos` must lie inside `s`. E2 82 AC, for example, starts with 0x2, becomes 0x82 after the second
// byte and 0x20AC after the third.
std::optional<Decoded> decodeAt(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        return Decoded{b0, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 would exceed U+10FFFF, so they
    // fall through to the malformed case.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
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
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are
    // refused too, as UTF-8 does not allow them.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{cp, length};
}

// Length of the maximal prefix of a malformed sequence at `pos` (at least 1 byte), so that one
// U+FFFD stands for it, as common decoders do.
std::size_t malformedLength(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // The length the lead byte promises; a byte that cannot lead a sequence stands alone.
    std::size_t expected = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                           : b0 >= 0xE0 && b0 <= 0xEF ? 3
                           : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                      : 1;
    std::size_t length = 1;
    // For E2 82 41 this stops at 41 and the result is 2, so the "A" survives as a character of its
    // own.
    while (length < expected && pos + length < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos + length]);
        if ((b & 0xC0) != 0x80) {
            break;
        }
        // Second bytes that can never start a valid sequence for this lead byte end it at once.
        if (length == 1 && ((b0 == 0xE0 && b < 0xA0) || (b0 == 0xED && b > 0x9F) || (b0 == 0xF0 && b < 0x90) ||
                            (b0 == 0xF4 && b > 0x8F))) {
            break;
        }
        ++length;
    }
    return length;
}

}  // namespace

// There is no range check, so the caller must pass a valid code point. U+FFFD falls in the
// three-byte branch and gives EF BF BD.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isWhitespace(char32_t c) {
    // The separators 0x1C to 0x1F count as whitespace here as well, and so do the no-break spaces
    // below.
    if (c == U'\t' || c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || (c >= 0x1C && c <= 0x1F)) {
        return true;
    }
    switch (c) {
        case 0x0020:
        case 0x00A0:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            // U+200B, the zero-width space, lies just outside this range and is not trimmed.
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Returns a view into `text`, so the caller must keep the text alive. Malformed bytes are not
// whitespace and stop the trimming on either side.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decodeAt(text, begin);
        if (!d || !isWhitespace(d->codePoint)) {
            break;
        }
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // No code point is longer than four bytes, so the search goes back at most that far.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        auto d = decodeAt(text, start);
        // The decoded character must end exactly at `end`. With a blank followed by a stray 0x80,
        // the blank decodes to one byte and falls short, so nothing is removed.
        if (!d || start + d->length != end || !isWhitespace(d->codePoint)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) {
    return std::string(trim(text));
}

bool isBlank(std::string_view text) {
    return trim(text).empty();
}

namespace {

// The length of the longest valid UTF-8 prefix of `bytes`. Runs of ASCII, which is nearly all of
// every text Halyard reads (the protocol listing of a large fleet is over 100 MB), are passed 32
// bytes at a time.
std::size_t validPrefixLength(std::string_view bytes) {
    // A byte is ASCII exactly when its top bit is clear, so one mask tests eight bytes at once.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    while (pos < size) {
        while (pos + 4 * sizeof(std::uint64_t) <= size) {
            std::uint64_t words[4];
            // Copying with memcpy allows reads from addresses that are not aligned for 64-bit
            // words.
            std::memcpy(words, data + pos, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) {
                break;
            }
            pos += sizeof words;
        }
        if (pos == size) {
            break;
        }
        // Reached near the end or when the 32-byte block holds a non-ASCII byte; eight-byte and
        // then single steps close in on it.
        if (pos + sizeof(std::uint64_t) <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + pos, sizeof word);
            if ((word & kHighBits) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(data[pos]) < 0x80) {
            ++pos;
            continue;
        }
        auto d = decodeAt(bytes, pos);
        if (!d) {
            return pos;
        }
        pos += d->length;
    }
    return pos;
}

// Copies the valid runs whole and puts one U+FFFD for each malformed sequence, `valid` being the
// length of the valid prefix already known.
std::string decodeMalformed(std::string_view bytes, std::size_t valid) {
    std::string out;
    // A three-byte U+FFFD may replace a single byte, so the output can outgrow the input; the
    // extra 16 bytes absorb a few such cases.
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (true) {
        // For "a", FF, "b" the first round writes "a" and U+FFFD and moves to offset 2; the second
        // writes "b" and returns.
        out.append(bytes.data() + pos, valid);
        pos += valid;
        if (pos >= bytes.size()) {
            return out;
        }
        appendUtf8(out, 0xFFFD);
        pos += malformedLength(bytes, pos);
        // The new length counts from `pos`, not from the start of the text. At the end it is 0,
        // and the next round returns.
        valid = validPrefixLength(bytes.substr(pos));
    }
}

}  // namespace

namespace {

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

}  // namespace

// A positive result is the length of a valid sequence, 0 means the byte cannot lead a multi-byte
// one, and a negative result is minus the number of bytes to replace. ASCII also gives 0, so
// callers must handle it first; `at` must lie inside the text.
std::ptrdiff_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED
        // and values above U+10FFFF after F4, without computing the code point.
        if (lead == 0xE0) {
            secondLow = 0xA0;
        } else if (lead == 0xED) {
            secondHigh = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            secondLow = 0x90;
        } else if (lead == 0xF4) {
            secondHigh = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) {
            // The text ends inside the sequence, so everything left belongs to the malformed part.
            return -static_cast<std::ptrdiff_t>(text.size() - at);
        }
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (i == 1 ? !isContinuation(byte, secondLow, secondHigh) : !isContinuation(byte)) {
            return -static_cast<std::ptrdiff_t>(i);
        }
    }
    return static_cast<std::ptrdiff_t>(length);
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    const std::size_t valid = validPrefixLength(bytes);
    if (valid == bytes.size()) {
        return std::string(bytes);
    }
    return decodeMalformed(bytes, valid);
}

// Takes over the caller's string, so valid text is handed back without copying its bytes.
std::string decodeUtf8Lossy(std::string&& bytes) {
    const std::size_t valid = validPrefixLength(bytes);
    if (valid == bytes.size()) {
        return std::move(bytes);
    }
    return decodeMalformed(bytes, valid);
}

bool isValidUtf8(std::string_view bytes) {
    return validPrefixLength(bytes) == bytes.size();
}

// N separators give N + 1 pieces, empty ones included: "a,,b" gives three, and an empty text gives
// one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr shortens the count to the text's size, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first, because the unsigned subtraction would wrap for a longer
    // suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        // Only these 26 letters change, whatever the locale; the bytes of multi-byte characters
        // stay as they are.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace halyard::common
