/*
 * Screens outside JSON text before it is parsed, and writes text as JSON strings.
 * unparsableJsonDetail looks for a NUL before it counts brackets, so text with both faults is
 * reported as holding a NUL. appendJsonString makes one forward pass and only appends to the
 * caller's buffer, leaving what it holds in place.
 */
#include "common/JsonText.hpp"

#include <cstddef>

#include "common/Text.hpp"

namespace halyard::common {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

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
            // Only bytes below 0x20 get here, so the first two digits are always zero: 0x1F ends
            // in "1f". The array has no closing NUL, hence the explicit size.
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
            out.append(escape, sizeof escape);
            return;
    }
}

}  // namespace

bool jsonNestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        switch (*p++) {
            case '[':
            case '{':
                // Exactly maxDepth levels pass: with 2, "[[" goes on and a third "[" returns true.
                if (++depth > maxDepth) {
                    return true;
                }
                break;
            case ']':
            case '}':
                // A closer too many is a syntax error, which the parser reports before any depth.
                if (depth > 0) {
                    --depth;
                }
                break;
            case '"':
                while (p != end && *p != '"') {
                    // Steps onto the escaped character, which the increment below then passes, so
                    // an escaped quotation mark does not end the string. Text that stops after the
                    // backslash must not move p beyond end.
                    if (*p == '\\' && ++p == end) {
                        break;
                    }
                    ++p;
                }
                if (p != end) {
                    ++p;
                }
                break;
            default:
                break;
        }
    }
    return false;
}

std::optional<std::string_view> unparsableJsonDetail(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return kJsonNulDetail;
    }
    if (jsonNestsDeeperThan(text, kMaxJsonNestingDepth)) {
        return kJsonTooDeepDetail;
    }
    return std::nullopt;
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    // Bytes from copiedUpTo up to at are pending, to be copied unchanged in one piece. For a"b,
    // the quotation mark at 1 flushes a, copiedUpTo becomes 2, and the last append writes b.
    std::size_t copiedUpTo = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
            ++at;
            continue;
        }
        if (byte >= 0x80) {
            const std::ptrdiff_t length = utf8SequenceLength(text, at);
            if (length > 0) {
                at += static_cast<std::size_t>(length);
                continue;
            }
            // The pending bytes go out first to keep the order. A length of -2 skips two bytes for
            // one replacement.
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
