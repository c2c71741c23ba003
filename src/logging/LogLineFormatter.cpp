#include "logging/LogLineFormatter.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "logging/LoggerNameAbbreviator.hpp"

namespace halyard::logging {

namespace {

constexpr std::size_t kThreadColumns = 15;
constexpr std::size_t kLoggerColumns = 40;

constexpr std::string_view kFaint = "2";
constexpr std::string_view kRed = "31";
constexpr std::string_view kGreen = "32";
constexpr std::string_view kYellow = "33";
constexpr std::string_view kMagenta = "35";
constexpr std::string_view kCyan = "36";

// Too long a column keeps its end: the type name and the thread number matter most.
std::string_view lastChars(std::string_view text, std::size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}

// Trimming comes first, so the unsigned subtraction cannot wrap round. With 5 columns, "INFO"
// becomes " INFO".
void padLeft(std::string& out, std::string_view text, std::size_t columns) {
    text = lastChars(text, columns);
    out.append(columns - text.size(), ' ');
    out.append(text);
}

void padRight(std::string& out, std::string_view text, std::size_t columns) {
    text = lastChars(text, columns);
    out.append(text);
    out.append(columns - text.size(), ' ');
}

// Colours whatever is appended to the string during its lifetime, so the closing brace of the
// enclosing block decides where the colour ends. The string must outlive it, and a copy would
// write the reset twice.
class Colour {
public:
    Colour(std::string& out, bool enabled, std::string_view code) : out_(out), enabled_(enabled) {
        if (enabled_) {
            out_ += "\x1b[";
            out_ += code;
            out_ += 'm';
        }
    }
    ~Colour() {
        if (enabled_) {
            out_ += "\x1b[0;39m";
        }
    }
    Colour(const Colour&) = delete;
    Colour& operator=(const Colour&) = delete;

private:
    std::string& out_;
    bool enabled_;
};

// True when none of the eight bytes of `word` needs a look of its own: each is printable ASCII
// (0x20 to 0x7e). Checks for a byte below 0x20, a byte of 0x80 or above and a DEL (0x7f).
constexpr bool allPrintableAscii(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t below20 = (word - kOnes * 0x20) & ~word & kHighBits;
    const std::uint64_t notDel = word ^ (kOnes * 0x7f);
    const std::uint64_t del = (notDel - kOnes) & ~notDel & kHighBits;
    return ((word & kHighBits) | below20 | del) == 0;
}

// The code point of a well-formed three-byte sequence.
char32_t threeByteCodePoint(std::string_view text, std::size_t at) {
    return (static_cast<char32_t>(static_cast<unsigned char>(text[at]) & 0x0f) << 12) |
           (static_cast<char32_t>(static_cast<unsigned char>(text[at + 1]) & 0x3f) << 6) |
           static_cast<char32_t>(static_cast<unsigned char>(text[at + 2]) & 0x3f);
}

// Line and paragraph separators, which some viewers break a line at, and the bidirectional
// embeddings, overrides and isolates, which make a viewer show a line's parts in another order.
bool isLayoutControl(char32_t codePoint) {
    return (codePoint >= 0x2028 && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// Outside text (controller answers, birdc output, file contents) reaches messages and traces;
// escaped, it can never end a record's line early and start one that looks like ours, carry
// terminal control sequences, be shown split or reordered, nor put bytes that are not UTF-8 into
// files that are. Tab stays, as do all other characters, backslash included: the escapes keep a
// record's lines whole and readable, and no reader decodes them back.
void appendEscaped(std::string& out, std::string_view text) {
    // Runs of bytes that stay as they are are copied whole: a line can list thousands of ids.
    std::size_t copiedUpTo = 0;
    std::size_t i = 0;
    const auto copyPendingUpTo = [&](std::size_t at) { out.append(text.data() + copiedUpTo, at - copiedUpTo); };
    while (i < text.size()) {
        // Nearly every message is printable ASCII throughout: eight bytes at a time.
        if (i + sizeof(std::uint64_t) <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (allPrintableAscii(word)) {
                i += sizeof word;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 0x20 && byte < 0x7f) || byte == '\t') {
            ++i;
            continue;
        }
        if (byte < 0x80) {
            copyPendingUpTo(i);
            if (byte == '\n') {
                out += "\\n";
            } else if (byte == '\r') {
                out += "\\r";
            } else {
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
            }
            copiedUpTo = ++i;
            continue;
        }
        const std::ptrdiff_t length = common::utf8SequenceLength(text, i);
        if (length <= 0) {
            // Only the byte itself: the one that broke its sequence may start a valid one.
            copyPendingUpTo(i);
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
            copiedUpTo = ++i;
            continue;
        }
        const auto size = static_cast<std::size_t>(length);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (byte == 0xc2 && second <= 0x9f) {
            // U+0080 to U+009F, the C1 controls (NEL among them).
            copyPendingUpTo(i);
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", second);
            i += size;
            copiedUpTo = i;
            continue;
        }
        if (byte == 0xe2) {
            if (const char32_t codePoint = threeByteCodePoint(text, i); isLayoutControl(codePoint)) {
                copyPendingUpTo(i);
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(codePoint));
                i += size;
                copiedUpTo = i;
                continue;
            }
        }
        i += size;
    }
    out.append(text.data() + copiedUpTo, text.size() - copiedUpTo);
}

// "    at function (file:line)", innermost first. Names and paths come from the program's own
// debug information, escaped all the same.
void appendFrames(std::string& out, const common::CapturedStack& stack) {
    for (const auto& frame : stack.frames()) {
        out += "\n    at ";
        appendEscaped(out, frame.function);
        if (!frame.file.empty()) {
            out += " (";
            appendEscaped(out, frame.file);
            if (frame.line > 0) {
                fmt::format_to(std::back_inserter(out), ":{}", frame.line);
            }
            out += ')';
        }
    }
}

// The trace's own line structure, with the text of each link escaped.
void appendTrace(std::string& out, const std::exception_ptr& error) {
    bool first = true;
    for (const auto& entry : common::traceEntries(error)) {
        if (!first) {
            out += "\nCaused by: ";
        }
        first = false;
        appendEscaped(out, entry.type);
        if (entry.message) {
            out += ": ";
            appendEscaped(out, *entry.message);
        }
        appendFrames(out, entry.stack);
    }
}

std::string_view levelColour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::err:
        case spdlog::level::critical:
            return kRed;
        case spdlog::level::warn:
            return kYellow;
        default:
            return kGreen;
    }
}

}  // namespace

// The process id is read once here, so a formatter carried across fork() would go on showing the
// parent's id.
LogLineFormatter::LogLineFormatter(schedule::TimeZone zone, bool colours)
    : zone_(std::move(zone)), colours_(colours), pid_(static_cast<long>(::getpid())) {}

std::string_view LogLineFormatter::levelName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARN";
        case spdlog::level::err:
        case spdlog::level::critical:
            return "ERROR";
        default:
            return "OFF";
    }
}

void LogLineFormatter::appendTimestamp(std::string& out, std::chrono::system_clock::time_point time) const {
    // Floor rounds towards the past for instants before 1970 too, where a plain cast would round
    // towards zero.
    const auto millis = date::floor<std::chrono::milliseconds>(time);
    // The offset is asked for at the record's own instant, so stamps follow daylight saving
    // changes while the process runs.
    const auto offset = zone_.get_info(millis).offset;
    const auto local = millis + offset;
    // Flooring to the day leaves a time of day that is never negative, as the clock fields need.
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::milliseconds> clock{local - day};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), clock.hours().count(),
                   clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
    const auto seconds = offset.count();
    if (seconds == 0) {
        out += 'Z';
        return;
    }
    // Offsets with a seconds part (old local mean times) show their hours and minutes only.
    const auto magnitude = seconds < 0 ? -seconds : seconds;
    // The sign is written apart so that it appears once. An offset of -12600 s has the magnitude
    // 12600: 12600 / 3600 is 3 and 12600 % 3600 / 60 is 30, giving "-03:30".
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 3600,
                   magnitude % 3600 / 60);
}

std::string LogLineFormatter::formatTimestamp(std::chrono::system_clock::time_point time) const {
    std::string out;
    appendTimestamp(out, time);
    return out;
}

// Appends to the string and never clears it, so a caller that reuses a buffer must empty it first,
// as ConsoleSink does.
void LogLineFormatter::format(const spdlog::details::log_msg& record, std::string_view threadName,
                              const std::exception_ptr* error, std::string& out) const {
    {
        Colour c(out, colours_, kFaint);
        appendTimestamp(out, record.time);
    }
    out += ' ';
    {
        Colour c(out, colours_, levelColour(record.level));
        // Five columns fit the longest level names, so none is cut.
        padLeft(out, levelName(record.level), 5);
    }
    out += ' ';
    {
        Colour c(out, colours_, kMagenta);
        fmt::format_to(std::back_inserter(out), "{}", pid_);
    }
    out += ' ';
    {
        Colour c(out, colours_, kFaint);
        out += "--- [";
        padLeft(out, threadName, kThreadColumns);
        out += "] ";
    }
    {
        Colour c(out, colours_, kCyan);
        // The name is a view that need not end in a null character, so its length is passed along.
        const std::string_view loggerName(record.logger_name.data(), record.logger_name.size());
        padRight(out, abbreviateLoggerName(loggerName), kLoggerColumns);
    }
    out += ' ';
    {
        Colour c(out, colours_, kFaint);
        out += ':';
    }
    out += ' ';
    appendEscaped(out, std::string_view(record.payload.data(), record.payload.size()));
    out += '\n';
    // A pointer to an empty exception_ptr counts as no error, just like a null pointer.
    if (error != nullptr && *error) {
        out += '\n';
        appendTrace(out, *error);
        out += "\n\n";
    }
}

std::string LogLineFormatter::format(const spdlog::details::log_msg& record, std::string_view threadName,
                                     const std::exception_ptr* error) const {
    std::string out;
    format(record, threadName, error, out);
    return out;
}

// Output sent to a file or pipe, or input taken from one, is enough to make this false.
bool runsWithTerminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace halyard::logging
