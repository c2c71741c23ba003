#include "common/JsonText.hpp"

#include <cstddef>

namespace halyard::common {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte of 0x80 or above), or,
// as a negative number, how many bytes were read before one broke it (0: the lead byte itself).
// Well-formed: no overlong forms, no surrogates, nothing above U+10FFFF, the rules of the
// library's decoder.
std::ptrdiff_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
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
            return -static_cast<std::ptrdiff_t>(text.size() - at);
        }
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (i == 1 ? !isContinuation(byte, secondLow, secondHigh) : !isContinuation(byte)) {
            return -static_cast<std::ptrdiff_t>(i);
        }
    }
    return static_cast<std::ptrdiff_t>(length);
}

void appendControlEscape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
            out.append(escape, sizeof escape);
            return;
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t copiedUpTo = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
            ++at;
            continue;
        }
        if (byte >= 0x80) {
            const std::ptrdiff_t length = sequenceLength(text, at);
            if (length > 0) {
                at += static_cast<std::size_t>(length);
                continue;
            }
            out.append(text.substr(copiedUpTo, at - copiedUpTo));
            out += kReplacementCharacter;
            // A lead byte that can start nothing is dropped; otherwise the byte that broke the
            // sequence starts over.
            at += length == 0 ? 1 : static_cast<std::size_t>(-length);
            copiedUpTo = at;
            continue;
        }
        out.append(text.substr(copiedUpTo, at - copiedUpTo));
        appendControlEscape(out, byte);
        copiedUpTo = ++at;
    }
    out.append(text.substr(copiedUpTo));
    out += '"';
}

}  // namespace halyard::common
