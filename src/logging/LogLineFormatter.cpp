#include "logging/LogLineFormatter.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <iterator>

#include "common/Errors.hpp"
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

// Outside text (controller answers, birdc output, file contents) reaches messages and traces;
// escaped, it can never end a record's line early and start one that looks like ours, nor
// carry terminal control sequences. Tab stays, as do all other characters, backslash included.
void appendEscaped(std::string& out, std::string_view text) {
    // Runs of bytes that stay as they are are copied whole: a line can list thousands of ids.
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
        const bool c1Control = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                               static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (!control && !c1Control) {
            continue;
        }
        out.append(text.data() + copiedUpTo, i - copiedUpTo);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (control) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
        } else {
            // U+0080 to U+009F, the C1 controls (NEL among them), in UTF-8.
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        }
        copiedUpTo = i + 1;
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
    const auto millis = date::floor<std::chrono::milliseconds>(time);
    const auto offset = zone_.get_info(millis).offset;
    const auto local = millis + offset;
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
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 3600,
                   magnitude % 3600 / 60);
}

std::string LogLineFormatter::formatTimestamp(std::chrono::system_clock::time_point time) const {
    std::string out;
    appendTimestamp(out, time);
    return out;
}

void LogLineFormatter::format(const spdlog::details::log_msg& record, std::string_view threadName,
                              const std::exception_ptr* error, std::string& out) const {
    {
        Colour c(out, colours_, kFaint);
        appendTimestamp(out, record.time);
    }
    out += ' ';
    {
        Colour c(out, colours_, levelColour(record.level));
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

bool runsWithTerminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace halyard::logging
