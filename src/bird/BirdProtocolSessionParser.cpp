#include "bird/BirdProtocolSessionParser.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "common/Regex.hpp"
#include "common/Text.hpp"
#include "controller/BgpSessionState.hpp"

namespace halyard::bird {

namespace {

using common::Regex;

// Compiled once for the process, on first use, and shared by every call.
struct Patterns {
    // In these patterns `\s` also matches a line break; the header's last group relies on that
    // (a header without Info text takes the next line's text).
    Regex header{
        R"(^(?<protocolName>\S+)\s+(?<protocolType>\w+)\s+\S+\s+\S+\s+)"
        R"((?<stateChanged>\d{4}-\d{2}-\d{2}\s+\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?|\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?|\S+))"
        R"((?:\s+(?<connectionState>.*?))?\s*$)",
        {.multiline = true}};
    Regex bgpState{R"(^\s*BGP state:\s+(?<bgpState>.+?)\s*$)", {.multiline = true}};
    // The address must stand on the label's own line: with `\s+` after the colon a blank
    // "Neighbor address:" line would report the next detail line ("Neighbor AS: ...") as the
    // peer's address.
    Regex neighbor{R"(^\s*Neighbor address:[^\S\r\n]+(?<neighborAddress>.+?)\s*$)", {.multiline = true}};

    // Looked up once: a name lookup on every match of a 100,000-block listing adds up.
    std::size_t protocolNameGroup = header.groupNumber("protocolName");
    std::size_t protocolTypeGroup = header.groupNumber("protocolType");
    std::size_t stateChangedGroup = header.groupNumber("stateChanged");
    std::size_t connectionStateGroup = header.groupNumber("connectionState");
    std::size_t bgpStateGroup = bgpState.groupNumber("bgpState");
    std::size_t neighborAddressGroup = neighbor.groupNumber("neighborAddress");
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

constexpr std::int64_t kMillisecondsThreshold = std::int64_t{1} << 32;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos` and moves past them.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!isDigit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool readChar(std::string_view text, std::size_t& pos, char expected) {
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

// "HH:mm:ss", then optionally "." and 1 to 3 digits (the fraction, which is dropped), and
// nothing after it.
std::optional<std::chrono::seconds> readTimeOfDay(std::string_view text, std::size_t pos) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!readDigits(text, pos, 2, hour) || !readChar(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !readChar(text, pos, ':') || !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    if (readChar(text, pos, '.')) {
        std::size_t digits = 0;
        while (pos < text.size() && isDigit(text[pos]) && digits < 3) {
            ++pos;
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    if (pos != text.size() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// A local date and time of the zone as an instant: a time in a gap (clocks moved forward) is
// moved later by the gap's length, a time in an overlap takes the earlier of its two offsets.
// Both come down to subtracting the offset in force before the transition, which is `first`.
std::int64_t toEpochSeconds(date::local_seconds local, const schedule::TimeZone* zone) {
    auto info = zone->get_info(local);
    return (local.time_since_epoch() - info.first.offset).count();
}

// The Gregorian calendar repeats itself every 400 years, weekdays included, so a zone's rules
// (last Sunday of March ...) fall on the same local dates in years 400 apart.
constexpr std::int64_t kYearsPerCycle = 400;
constexpr std::int64_t kSecondsPerCycle = 146'097LL * 86'400;
// The latest year that is converted directly; date's calendar ends at 32767.
constexpr std::int64_t kLatestDirectYear = 9999;

// "yyyy-MM-dd HH:mm:ss[.fff]" with a year of four or more digits, as seconds since the epoch in
// `zone`. Dates that do not exist (30 February), the year 0 and instants beyond the 64-bit
// range are not read.
std::optional<std::int64_t> readTimestamp(std::string_view text, const schedule::TimeZone* zone) {
    std::size_t pos = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        ++pos;
    }
    if (pos < 4) {
        return std::nullopt;
    }
    std::int64_t year = 0;
    if (auto [end, error] = std::from_chars(text.data(), text.data() + pos, year);
        error != std::errc{} || end != text.data() + pos) {
        return std::nullopt;
    }
    int month = 0;
    int day = 0;
    if (!readChar(text, pos, '-') || !readDigits(text, pos, 2, month) || !readChar(text, pos, '-') ||
        !readDigits(text, pos, 2, day) || !readChar(text, pos, ' ')) {
        return std::nullopt;
    }
    auto timeOfDay = readTimeOfDay(text, pos);
    if (!timeOfDay || year < 1) {
        return std::nullopt;
    }
    // A later year is converted as the year of the same place in the 400-year cycle, and the
    // cycles in between are added back.
    std::int64_t cycles = 0;
    if (year > kLatestDirectYear) {
        cycles = (year - 2000) / kYearsPerCycle;
        year -= cycles * kYearsPerCycle;
    }
    date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{static_cast<unsigned>(month)},
                             date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    std::int64_t seconds =
        toEpochSeconds(date::local_seconds{date::local_days{ymd}.time_since_epoch()} + *timeOfDay, zone);
    std::int64_t skipped = 0;
    if (__builtin_mul_overflow(cycles, kSecondsPerCycle, &skipped) ||
        __builtin_add_overflow(seconds, skipped, &seconds)) {
        return std::nullopt;
    }
    return seconds;
}

// A whole decimal number with an optional sign, within the signed 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos == text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
    }
    // from_chars takes a minus sign but no plus sign; feeding the minus keeps INT64_MIN in range.
    std::string digits = (negative ? "-" : "") + std::string(text.substr(pos));
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view groupOrEmpty(const Regex::Match& match, std::size_t number) {
    return match.group(number).value_or(std::string_view{});
}

// The first match of `pattern`, one of the two detail-line patterns, in `block`. Such a match
// holds `label` with nothing but white space between it and a line start, so it starts no later
// than the line of the label's first occurrence, and the groups (all after the label) are those of
// the match found from that line on: the search starts there, and not at all without the label.
Regex::Match searchFromLabel(const Regex& pattern, std::string_view block, std::string_view label) {
    const std::size_t at = block.find(label);
    if (at == std::string_view::npos) {
        return Regex::Match{};
    }
    const std::size_t lineBreak = block.rfind('\n', at);
    return pattern.search(block.substr(lineBreak == std::string_view::npos ? 0 : lineBreak + 1));
}

// A monitor's protocol: "customer_router_" + ASCII digits + "_v4" or "_v6", the whole name.
bool isManagedProtocolName(std::string_view name) {
    constexpr std::string_view kPrefix = "customer_router_";
    if (name.size() < kPrefix.size() + 4 || name.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 3);
    const std::string_view suffix = name.substr(name.size() - 3);
    return std::all_of(digits.begin(), digits.end(), isDigit) && (suffix == "_v4" || suffix == "_v6");
}

// One of the collector's own sessions, never a monitor's.
bool isInternalProtocolName(std::string_view name) {
    return name == "loc_rib_rc_v4" || name == "loc_rib_rc_v6" || name == "rib_in_rc_v4" || name == "rib_in_rc_v6";
}

// The white space of the patterns' `\s`: blank, tab, LF, VT, FF and CR.
bool isPatternSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Calls `onBlock` with each piece of the listing between the separators "\n\s*\n" (a line break,
// any white space, a line break), exactly as splitting at the matches of that pattern does: the
// leftmost separator starts at the first line break that is followed by white space holding
// another line break, and takes that white space up to its last line break. Empty pieces at the
// end are dropped, and a listing without a separator is one piece. A scan with memchr rather than
// the pattern, since the listing of a large fleet is over a hundred megabytes.
template <typename OnBlock>
void forEachProtocolBlock(std::string_view listing, OnBlock&& onBlock) {
    const char* const data = listing.data();
    const std::size_t size = listing.size();
    std::size_t pieceStart = 0;
    std::size_t pendingEmpty = 0;  // empty pieces seen, passed on only when a non-empty one follows
    const auto emit = [&](std::string_view piece) {
        if (piece.empty()) {
            ++pendingEmpty;
            return;
        }
        for (; pendingEmpty > 0; --pendingEmpty) {
            onBlock(std::string_view{});
        }
        onBlock(piece);
    };
    std::size_t at = 0;
    bool separated = false;
    while (at < size) {
        const void* found = std::memchr(data + at, '\n', size - at);
        if (found == nullptr) {
            break;
        }
        const std::size_t lineBreak = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        std::size_t scan = lineBreak + 1;
        std::size_t lastLineBreak = std::string_view::npos;
        while (scan < size && isPatternSpace(data[scan])) {
            if (data[scan] == '\n') {
                lastLineBreak = scan;
            }
            ++scan;
        }
        if (lastLineBreak == std::string_view::npos) {
            // No separator starts at this line break, nor at any before `scan`.
            at = scan;
            continue;
        }
        emit(listing.substr(pieceStart, lineBreak - pieceStart));
        separated = true;
        pieceStart = lastLineBreak + 1;
        at = pieceStart;
    }
    if (!separated) {
        onBlock(listing);
        return;
    }
    emit(listing.substr(pieceStart));
}

// The end of the last separator of `text` after which something other than white space follows
// (0 when there is none), and where the text's trailing white space starts. Up to that end the
// listing splits as it will once the rest has arrived: a separator that reaches the end of what
// has arrived may still grow. `from` is where an earlier call on the start of this text found its
// trailing white space: no settled separator lies before it, so the search stops there, and a
// listing that arrives without separators is scanned once, not once per read.
struct SettledSeparator {
    std::size_t end = 0;
    std::size_t trailingSpace = 0;
};

SettledSeparator lastSettledSeparator(std::string_view text, std::size_t from) {
    const char* const data = text.data();
    std::size_t limit = text.size();
    while (limit > from && isPatternSpace(data[limit - 1])) {
        --limit;
    }
    const SettledSeparator none{0, limit};
    // Each pass looks at the white space run that holds the last line break before `limit`: that
    // line break is the run's last, and the run is a separator when it holds another one. Runs do
    // not reach back past `from`, where a character other than white space stands before.
    while (limit > from) {
        const void* found = ::memrchr(data + from, '\n', limit - from);
        if (found == nullptr) {
            return none;
        }
        const std::size_t lineBreak = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        std::size_t runStart = lineBreak;
        bool separator = false;
        while (runStart > 0 && isPatternSpace(data[runStart - 1])) {
            --runStart;
            separator = separator || data[runStart] == '\n';
        }
        if (separator) {
            return {lineBreak + 1, none.trailingSpace};
        }
        limit = runStart;
    }
    return none;
}

}  // namespace

BirdProtocolSessionParser::BirdProtocolSessionParser(const schedule::Clock& clock) : clock_(clock) {
    patterns();
}

std::vector<controller::BgpSessionPayload> BirdProtocolSessionParser::parseManagedSessions(
    std::string_view rawOutput) const {
    ListingReader listing(*this);
    return listing.finish(rawOutput);
}

std::size_t BirdProtocolSessionParser::ListingReader::read(std::string_view unread) {
    const auto separator = lastSettledSeparator(unread, std::min(scanned_, unread.size()));
    if (separator.end == 0) {
        scanned_ = separator.trailingSpace;
        return 0;
    }
    const std::size_t settled = separator.end;
    scanned_ = separator.trailingSpace - settled;
    // Decoding stops at no line break, so the pieces decode as the whole listing would.
    const std::string_view blocks = unread.substr(0, settled);
    if (common::isValidUtf8(blocks)) {
        readBlocks(blocks);
    } else {
        readBlocks(common::decodeUtf8Lossy(blocks));
    }
    return settled;
}

std::vector<controller::BgpSessionPayload> BirdProtocolSessionParser::ListingReader::finish(std::string_view rest) {
    readBlocks(rest);
    if (failed_) {
        return {};
    }
    return std::move(sessions_);
}

void BirdProtocolSessionParser::ListingReader::readBlocks(std::string_view text) {
    if (failed_) {
        return;
    }
    try {
        forEachProtocolBlock(text, [&](std::string_view block) {
            if (auto session = parser_.parseProtocolBlock(block)) {
                sessions_.push_back(std::move(*session));
            }
        });
    } catch (const std::exception&) {
        // Only the engine's own limits or memory can fail here; the listing then reports nothing
        // rather than a part of it.
        failed_ = true;
        sessions_.clear();
    }
}

std::optional<controller::BgpSessionPayload> BirdProtocolSessionParser::parseProtocolBlock(
    std::string_view block) const {
    try {
        const Patterns& p = patterns();
        auto header = p.header.search(block);
        if (!header) {
            return std::nullopt;
        }
        std::string_view protocolName = groupOrEmpty(header, p.protocolNameGroup);
        if (groupOrEmpty(header, p.protocolTypeGroup) != "BGP") {
            return std::nullopt;
        }
        if (!isManagedProtocolName(protocolName) || isInternalProtocolName(protocolName)) {
            return std::nullopt;
        }
        std::string_view connectionState = common::trim(groupOrEmpty(header, p.connectionStateGroup));
        std::string_view stateChanged = groupOrEmpty(header, p.stateChangedGroup);

        std::string_view bgpState;
        if (auto m = searchFromLabel(p.bgpState, block, "BGP state:")) {
            bgpState = common::trim(groupOrEmpty(m, p.bgpStateGroup));
        }
        std::string_view neighborAddress;
        if (auto m = searchFromLabel(p.neighbor, block, "Neighbor address:")) {
            neighborAddress = common::trim(groupOrEmpty(m, p.neighborAddressGroup));
        }
        if (common::isBlank(neighborAddress)) {
            return std::nullopt;
        }

        std::string_view stateText = !common::isBlank(bgpState)          ? bgpState
                                     : !common::isBlank(connectionState) ? connectionState
                                                                         : std::string_view{"Unknown"};
        controller::BgpSessionPayload session;
        session.ipAddress = std::string(neighborAddress);
        session.state = controller::bgpSessionStateFrom(stateText);
        session.since = parseSince(stateChanged);
        session.hasReset = false;
        return session;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t BirdProtocolSessionParser::parseSince(std::string_view value) const {
    std::string_view text = common::trim(value);
    if (text.empty()) {
        return 0;
    }
    std::int64_t seconds = 0;
    if (auto integer = readInteger(text)) {
        seconds = *integer;
    } else {
        try {
            const schedule::TimeZone* zone = clock_.zone();
            if (auto timestamp = readTimestamp(text, zone)) {
                seconds = *timestamp;
            } else if (auto timeOfDay = readTimeOfDay(text, 0)) {
                auto today = date::floor<date::days>(zone->to_local(clock_.now()));
                seconds = toEpochSeconds(date::local_seconds{today} + *timeOfDay, zone);
            }
        } catch (const std::exception&) {
            seconds = 0;
        }
    }
    return seconds >= kMillisecondsThreshold ? seconds / 1000 : seconds;
}

}  // namespace halyard::bird
