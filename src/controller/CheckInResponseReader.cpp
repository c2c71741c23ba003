// The direct reader of the check-in answer. It walks the body once, filling the records as it
// goes, and takes only what it can read exactly as the tree reader does: plain integers (up to
// 19 digits), true, false, null, strings (escapes and UTF-8 checked by the parser's own rules),
// and any well-formed value under a member nobody reads. Everything else makes it give up, which
// hands the body to the tree reader: that reader then gives the same answer or the error it has
// always given, so no message has two sources.
#include "controller/CheckInResponseReader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/JsonText.hpp"
#include "common/Text.hpp"
#include "controller/MonitorLifecycleStage.hpp"

namespace halyard::controller::detail {

namespace {

// Recursive-descent reader over one cursor, p_, that every method shares and moves forward. read()
// drives readObject() for the outer object, whose callback picks a record reader by member name;
// those records go through readObject() again and end in the scalar readers, while members nobody
// knows go to skipValue(). A false from any method travels straight up to read() and ends the
// attempt, so a method that fails may leave the cursor mid-token and a record half filled. depth_
// counts the containers open on the call stack and nesting_ those open inside skipValue();
// together they give the depth of the current value. An instance serves one body and one read()
// call.
class DirectReader {
    // The objects and arrays being read around the current value, as far as read*() walk them;
    // skipValue() keeps what it walks past on its own stack.
    class Level {
    public:
        explicit Level(std::size_t& depth) : depth_(depth) { ++depth_; }
        ~Level() { --depth_; }
        // A copy would lower the count a second time on destruction, so copying is ruled out.
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        std::size_t& depth_;
    };

public:
    explicit DirectReader(std::string_view body) : p_(body.data()), end_(body.data() + body.size()) {}

    std::optional<CheckInResponse> read() {
        // Filled in place while reading. On failure the partly filled response is dropped here and
        // never reaches the caller.
        CheckInResponse response;
        bool haveAgent = false;
        bool haveCollector = false;
        bool haveMonitors = false;
        bool ok = readObject([&](std::string_view name) {
            if (name == "agent") {
                // std::exchange sets the flag and yields its old value, so a second "agent" stops
                // here before it can overwrite the first. The same pattern guards the other two
                // members.
                return !std::exchange(haveAgent, true) && readAgent(response.agent);
            }
            if (name == "collector") {
                return !std::exchange(haveCollector, true) && readCollector(response.collector);
            }
            if (name == "monitors") {
                return !std::exchange(haveMonitors, true) && readMonitors(response.monitors);
            }
            return skipValue();
        });
        skipSpace();
        // The cursor must have reached the end, so text after the closing brace makes the reader
        // give up. "agent" and "collector" must have been seen, whereas haveMonitors is not
        // tested: without "monitors" the list simply stays empty.
        if (!ok || p_ != end_ || !haveAgent || !haveCollector) {
            return std::nullopt;
        }
        return response;
    }

private:
    // Members of one record, each allowed once: a second one would replace the first in the
    // tree, and the tree reader knows which of the two then counts.
    class Seen {
    public:
        // Records the bit and tells whether it was clear before. With bits_ at 0b001, first(2)
        // stores 0b101 and tests the old value against 0b100, giving true; a second first(2) finds
        // the bit set and gives false. Each record reader must give every member a bit number of
        // its own.
        bool first(unsigned bit) { return !(std::exchange(bits_, bits_ | (1u << bit)) & (1u << bit)); }
        bool has(unsigned bit) const { return (bits_ & (1u << bit)) != 0; }

    private:
        unsigned bits_ = 0;
    };

    bool readAgent(AgentResponse& agent) {
        Seen seen;
        // Bits are claimed before the value is read, so a duplicate gives up even when either
        // value is null. Members that fall through to skipValue() claim no bit and may repeat.
        return readObject([&](std::string_view name) {
            if (name == "id") {
                return seen.first(0) && readInteger(agent.id);
            }
            if (name == "isEnabled") {
                return seen.first(1) && readBoolean(agent.isEnabled);
            }
            if (name == "privateIpAddress") {
                return seen.first(2) && readOptionalText(agent.privateIpAddress);
            }
            return skipValue();
        });
    }

    bool readCollector(CollectorResponse& collector) {
        Seen seen;
        bool ok = readObject([&](std::string_view name) {
            if (name == "id") {
                return seen.first(0) && readInteger(collector.id);
            }
            if (name == "asn") {
                return seen.first(1) && readInteger(collector.asn);
            }
            if (name == "peeringIpV4") {
                return seen.first(2) && readRequiredText(collector.peeringIpV4);
            }
            if (name == "peeringIpV6") {
                return seen.first(3) && readRequiredText(collector.peeringIpV6);
            }
            if (name == "isEnabled") {
                return seen.first(4) && readBoolean(collector.isEnabled);
            }
            return skipValue();
        });
        // Bits 2 and 3 are the two peering addresses, the members a collector cannot do without. A
        // null one has already failed in readRequiredText(), so this test catches the absent ones.
        return ok && seen.has(2) && seen.has(3);
    }

    bool readMonitor(MonitorResponse& monitor) {
        Seen seen;
        bool ok = readObject([&](std::string_view name) {
            if (name == "id") {
                return seen.first(0) && readInteger(monitor.id);
            }
            if (name == "asn") {
                return seen.first(1) && readInteger(monitor.asn);
            }
            if (name == "ipAddress") {
                return seen.first(2) && readRequiredText(monitor.ipAddress);
            }
            if (name == "password") {
                return seen.first(3) && readOptionalText(monitor.password);
            }
            if (name == "isEnabled") {
                return seen.first(4) && readBoolean(monitor.isEnabled);
            }
            if (name == "lifecycleStage") {
                if (!seen.first(5)) {
                    return false;
                }
                // readObject() has skipped the white space before the value, so the word can be
                // tested at once. A null leaves the stage at its default.
                if (literal("null")) {
                    return true;
                }
                std::string_view stage;
                if (!text(stage)) {
                    return false;
                }
                // The view may point into valueBuffer_, so it is converted before another string
                // value is read.
                monitor.lifecycleStage = monitorLifecycleStageFrom(stage);
                return true;
            }
            return skipValue();
        });
        // Bit 2 is "ipAddress", the one member a monitor must have.
        return ok && seen.has(2);
    }

    bool readMonitors(std::vector<std::optional<MonitorResponse>>& monitors) {
        skipSpace();
        if (!take('[')) {
            return false;  // null or another type: the tree reader names it
        }
        // Counted only after the bracket is taken. While the elements are read depth_ is 2, the
        // outer object and this array, and inside a monitor it is 3.
        const Level level(depth_);
        skipSpace();
        if (take(']')) {
            return true;
        }
        // A comma must be followed by another element: in "[null,]" the closing bracket is neither
        // null nor an object, so readMonitor() refuses it.
        for (;;) {
            skipSpace();
            if (literal("null")) {
                // A null still takes its place in the list, as an empty optional, which keeps the
                // answer's order and count.
                monitors.emplace_back();
            } else if (!readMonitor(monitors.emplace_back(std::in_place).value())) {
                return false;
            }
            skipSpace();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    // An object's members in order, `onMember(name)` reading each value.
    template <typename OnMember>
    bool readObject(OnMember&& onMember) {
        skipSpace();
        if (!take('{')) {
            return false;
        }
        // No depth check is needed here: objects read this way are the outer one, a record in it
        // or a monitor, so depth_ reaches 3 at most. Only skipValue() can meet nesting of
        // arbitrary depth.
        const Level level(depth_);
        skipSpace();
        if (take('}')) {
            return true;
        }
        for (;;) {
            skipSpace();
            std::string_view name;
            // The name may be a view of keyBuffer_, which the next key read overwrites, including
            // keys inside the value. Callbacks must therefore finish comparing the name before
            // they read the value.
            if (!text(name, keyBuffer_)) {
                return false;
            }
            skipSpace();
            if (!take(':')) {
                return false;
            }
            skipSpace();
            // The callback must consume exactly one value, leaving the cursor just behind it,
            // since a comma or closing brace is expected next.
            if (!onMember(name)) {
                return false;
            }
            skipSpace();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    // A null keeps the default, as an absent member does.
    bool readInteger(std::int64_t& out) {
        skipSpace();
        return literal("null") || integer(out);
    }

    bool readBoolean(bool& out) {
        skipSpace();
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        return literal("null");
    }

    bool readOptionalText(std::optional<std::string>& out) {
        skipSpace();
        if (literal("null")) {
            out.reset();
            return true;
        }
        std::string_view value;
        if (!text(value)) {
            return false;
        }
        // Copies the text out, because the view may refer to valueBuffer_, which later strings
        // reuse.
        out.emplace(value);
        return true;
    }

    bool readRequiredText(std::string& out) {
        skipSpace();
        std::string_view value;
        // A null begins with no quote, so it fails here like any other type, unlike in
        // readOptionalText().
        if (!text(value)) {
            return false;
        }
        out.assign(value);
        return true;
    }

    // -?(0|[1-9][0-9]*) within the signed 64-bit range, and nothing of a number after it.
    bool integer(std::int64_t& out) {
        const char* start = p_;
        bool negative = take('-');
        if (p_ == end_ || !isDigit(*p_)) {
            return false;
        }
        std::uint64_t value = 0;
        int digits = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) {
                // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits,
                // so the multiplication below cannot wrap. A twentieth digit could make it wrap,
                // and the range checks further down would then see a false value.
                if (++digits > 19) {
                    return false;
                }
                value = value * 10 + static_cast<std::uint64_t>(*p_ - '0');
                ++p_;
            }
        }
        // After a leading zero a further digit means a form such as "01", which JSON forbids. A
        // point or exponent, as in 42.0 or 4.2e1, may still denote a whole number, which the tree
        // reader decides.
        if (p_ != end_ && (isDigit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
            p_ = start;
            return false;
        }
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (negative) {
            if (value > kMax + 1) {
                return false;
            }
            // The negative range reaches one further than the positive one. For
            // -9223372036854775808 the magnitude is kMax + 1, which has no positive signed
            // counterpart to negate, so the minimum is given directly.
            out = value == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
        } else {
            if (value > kMax) {
                return false;
            }
            out = static_cast<std::int64_t>(value);
        }
        return true;
    }

    // Any JSON number the parser takes without an overflow error, its value unused.
    bool skipNumber() {
        const char* start = p_;
        take('-');
        if (p_ == end_ || !isDigit(*p_)) {
            return false;
        }
        bool plain = true;
        if (*p_ == '0') {
            ++p_;
        } else {
            skipDigits();
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            // JSON wants a digit after the point, and likewise after the exponent sign below, so
            // "1." and "1e+" are refused.
            if (p_ == end_ || !isDigit(*p_)) {
                return false;
            }
            skipDigits();
            plain = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (p_ == end_ || !isDigit(*p_)) {
                return false;
            }
            skipDigits();
            plain = false;
        }
        // The length counts the sign too. An integer this short is far inside the range of a
        // double, so the conversion can be skipped.
        if (plain && p_ - start <= 19) {
            return true;
        }
        // The parser refuses a number beyond any double; anything near that limit goes to it.
        double ignored = 0;
        auto [end, error] = std::from_chars(start, p_, ignored);
        // Something like 1e400 scans well but comes back with a range error and is refused. The
        // end must also match the cursor, so that the conversion covered the same characters as
        // the scan above.
        return error == std::errc() && end == p_;
    }

    // Any well-formed value. Nesting is kept on a stack of its own, never on the call stack.
    bool skipValue() {
        // nesting_ holds the closing character each open container waits for, innermost last. For
        // {"a":[1,2]} it grows to "}", then "}]", shrinks at each closer, and the value is
        // complete when it is empty.
        nesting_.clear();
        for (;;) {
            skipSpace();
            if (p_ == end_) {
                return false;
            }
            bool opened = false;
            switch (*p_) {
                case '{':
                    if (opensTooDeep()) {
                        return false;
                    }
                    ++p_;
                    skipSpace();
                    // An empty object is a whole value already: nothing is pushed, opened stays
                    // false and control goes on to the closing loop. Otherwise the first name and
                    // colon are read here, so that the outer loop always starts at a value.
                    if (!take('}')) {
                        nesting_.push_back('}');
                        if (!memberName()) {
                            return false;
                        }
                        opened = true;
                    }
                    break;
                case '[':
                    if (opensTooDeep()) {
                        return false;
                    }
                    ++p_;
                    skipSpace();
                    if (!take(']')) {
                        nesting_.push_back(']');
                        opened = true;
                    }
                    break;
                case '"': {
                    std::string_view ignored;
                    if (!text(ignored)) {
                        return false;
                    }
                    break;
                }
                case 't':
                    if (!literal("true")) {
                        return false;
                    }
                    break;
                case 'f':
                    if (!literal("false")) {
                        return false;
                    }
                    break;
                case 'n':
                    if (!literal("null")) {
                        return false;
                    }
                    break;
                // Whatever starts no other value is tried as a number. A stray comma or closing
                // bracket where a value is due fails there, since it is neither a minus sign nor a
                // digit.
                default:
                    if (!skipNumber()) {
                        return false;
                    }
            }
            if (opened) {
                continue;
            }
            // After a value: close what ends here, then go on with the next value, if any.
            for (;;) {
                // Tested before white space is skipped, so what follows the outermost value is
                // left for the caller.
                if (nesting_.empty()) {
                    return true;
                }
                skipSpace();
                if (take(nesting_.back())) {
                    nesting_.pop_back();
                    continue;
                }
                if (!take(',')) {
                    return false;
                }
                // Inside an object a comma must lead to another name, so {"a":1,} fails at the
                // brace. In an array the outer loop reads the next value directly.
                if (nesting_.back() == '}' && !memberName()) {
                    return false;
                }
                break;
            }
        }
    }

    // Whether an array or object opened here, empty or not, lies deeper than any answer may:
    // the tree reader refuses such text, so this reader must not take it.
    bool opensTooDeep() const { return depth_ + nesting_.size() + 1 > common::kMaxJsonNestingDepth; }

    bool memberName() {
        skipSpace();
        std::string_view ignored;
        // The name is unused but still has to be a well-formed string, as its escapes and bytes
        // are checked on the way.
        if (!text(ignored, keyBuffer_)) {
            return false;
        }
        skipSpace();
        return take(':');
    }

    bool text(std::string_view& out) { return text(out, valueBuffer_); }

    // A string's content. Without escapes it is a view of the body; otherwise it is decoded into
    // `buffer`, so the view lasts until the next string read into the same buffer.
    bool text(std::string_view& out, std::string& buffer) {
        if (!take('"')) {
            return false;
        }
        const char* start = p_;
        // Fast path: plain ASCII is scanned without copying. An escape, a control character or a
        // byte from 0x80 up leaves the loop, so non-ASCII text ends in the buffer even when it has
        // no escapes.
        while (p_ != end_) {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                break;
            }
            ++p_;
        }
        // Keeps the prefix already scanned and goes on from the same byte: for ab\n the buffer
        // starts as "ab" and the loop below adds the decoded line feed.
        buffer.assign(start, p_);
        while (p_ != end_) {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                out = buffer;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (!escape(buffer)) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8(buffer)) {
                    return false;
                }
            } else {
                buffer.push_back(static_cast<char>(c));
                ++p_;
            }
        }
        // The body ended before the closing quote.
        return false;
    }

    bool escape(std::string& buffer) {
        // Enters with the cursor on the backslash and, on success, leaves it behind the whole
        // escape, including the second half of a surrogate pair.
        ++p_;
        if (p_ == end_) {
            return false;
        }
        char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                buffer.push_back(c);
                return true;
            case 'b':
                buffer.push_back('\b');
                return true;
            case 'f':
                buffer.push_back('\f');
                return true;
            case 'n':
                buffer.push_back('\n');
                return true;
            case 'r':
                buffer.push_back('\r');
                return true;
            case 't':
                buffer.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        // A low surrogate is valid only behind a high one, so meeting it first is an error.
        if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                return false;
            }
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (code < 0x80) {
            buffer.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            buffer.push_back(static_cast<char>(0xC0 | (code >> 6)));
            buffer.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            buffer.push_back(static_cast<char>(0xE0 | (code >> 12)));
            buffer.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            buffer.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            buffer.push_back(static_cast<char>(0xF0 | (code >> 18)));
            buffer.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            buffer.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            buffer.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        return true;
    }

    // Shifts four digits of either case into `out`, which the caller must have set to 0.
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            out = out * 16 + digit;
        }
        return true;
    }

    // One well-formed UTF-8 sequence, copied as it stands.
    bool utf8(std::string& buffer) {
        const auto length = common::utf8SequenceLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        // Zero or less is taken as a malformed or cut-off sequence, and it must not reach the cast
        // and the cursor step below.
        if (length <= 0) {
            return false;
        }
        buffer.append(p_, static_cast<std::size_t>(length));
        p_ += length;
        return true;
    }

    // The word, when it stands here. What follows it ("nullx") is checked as whatever follows any
    // value: only white space, a comma or a closing bracket may.
    bool literal(std::string_view word) {
        // The length is compared first, so the view never extends past the end of the body.
        if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
            p_ += word.size();
            return true;
        }
        return false;
    }

    // Moves the cursor only on a match, so a caller can try one character and then another at the
    // same place.
    bool take(char c) {
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    void skipSpace() {
        // These four are the only white space JSON knows; a form feed or vertical tab is left
        // standing and fails as an unexpected character.
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    void skipDigits() {
        while (p_ != end_ && isDigit(*p_)) {
            ++p_;
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Both pointers refer to the caller's text, which must outlive the reader.
    const char* p_;
    const char* end_;
    // Separate buffers let a decoded name survive the reading of a plain string value, and the
    // reverse.
    std::string keyBuffer_;
    std::string valueBuffer_;
    std::vector<char> nesting_;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<CheckInResponse> readCheckInResponseDirectly(std::string_view body) {
    // Each call gets a fresh reader, so calls share no state. Text members are copied into strings
    // of their own, so they do not depend on the body afterwards.
    return DirectReader(body).read();
}

}  // namespace halyard::controller::detail
