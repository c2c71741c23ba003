/*
 * Formats hand-built log records and compares the result with literal text, so a change to a
 * column, an escape or a trace line shows up here. Most tests take a record from `record()`, pass
 * it with a thread name and perhaps an error to the formatter from `utc()`, and check the returned
 * string. Fixed times and the UTC zone keep the expected lines constant, while the process id and
 * the stack frames vary and are filled in or filtered out. The tests share no mutable state and
 * can run in any order.
 */
#include "logging/LogLineFormatter.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "common/Errors.hpp"
#include "common/Text.hpp"

namespace halyard::logging {

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2024-01-15 09:30:00.123 UTC
const system_clock::time_point kWinter = system_clock::time_point(milliseconds(1'705'311'000'123));
// 2024-07-15 09:30:00.004 UTC
const system_clock::time_point kSummer = system_clock::time_point(milliseconds(1'721'035'800'004));

// Read at run time because the id differs from run to run; expected lines are built around it.
const std::string kPid = std::to_string(::getpid());

// A log_msg holds views of the logger name and the message, not copies, so both must outlive the
// returned record. Callers pass literals or strings that live until `format()` has returned.
spdlog::details::log_msg record(std::string_view logger, spdlog::level::level_enum level, std::string_view message,
                                system_clock::time_point time = kWinter) {
    return spdlog::details::log_msg(time, spdlog::source_loc{}, logger, level, message);
}

// Colours are off unless asked for, so that expected lines need no escape sequences.
LogLineFormatter utc(bool colours = false) {
    return LogLineFormatter(date::locate_zone("UTC"), colours);
}

// The exact indent matters: `withoutFrames()` drops lines by it and the trace test demands it of
// each frame.
bool isFrameLine(const std::string& line) {
    return line.starts_with("    at ");
}

// The record without the frame lines of its trace, whose content depends on the build.
std::string withoutFrames(const std::string& text) {
    // getline strips the line break, so it is put back after each kept line. Empty lines are kept,
    // as they mark where a trace begins and ends.
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!isFrameLine(line)) {
            kept += line + "\n";
        }
    }
    return kept;
}

// A closing line break adds no element, so an empty last element means the text ended in an empty
// line: "a\n\n" gives "a" and "".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Not inlined, so that each is a frame of its own in any build.
[[gnu::noinline]] void failToWrite() {
    throw common::IoError("disk full");
}

// The second error is created in the handler, after failToWrite has been unwound. Its own frames
// therefore start here, and only the cause's frames still show failToWrite.
// `std::current_exception()` must be called inside the handler, since outside it there is no error
// to hand on as the cause.
[[gnu::noinline]] void storeRecords() {
    try {
        failToWrite();
    } catch (...) {
        throw common::IllegalStateError("write failed", std::current_exception());
    }
}

}  // namespace

TEST(LogLineFormatterTest, WritesTheWholeLine) {
    // The logger name has 52 characters, too many for its column of 40, so its packages shrink to
    // initials: "h.r." and the 34 of the class name make 38, plus two blanks of padding. The third
    // blank before the colon belongs to the separator.
    EXPECT_EQ(utc().format(record("halyard.reconcile.CollectorConfigurationOrchestrator", spdlog::level::info,
                                  "Refreshed 3 monitors"),
                           "scheduling-1"),
              "2024-01-15T09:30:00.123Z  INFO " + kPid +
                  " --- [   scheduling-1] h.r.CollectorConfigurationOrchestrator   : Refreshed 3 monitors\n");
}

TEST(LogLineFormatterTest, LevelsFillFiveColumns) {
    // Four-letter names get a leading blank. Critical has no name of its own in the output and is
    // written as ERROR.
    const std::vector<std::pair<spdlog::level::level_enum, std::string>> cases = {
        {spdlog::level::err, "ERROR"},   {spdlog::level::warn, " WARN"},  {spdlog::level::info, " INFO"},
        {spdlog::level::debug, "DEBUG"}, {spdlog::level::trace, "TRACE"}, {spdlog::level::critical, "ERROR"}};
    for (const auto& [level, column] : cases) {
        // "a.B" takes 3 characters of the logger column, hence the 37 blanks.
        EXPECT_EQ(utc().format(record("a.B", level, "m"), "main"), "2024-01-15T09:30:00.123Z " + column + " " + kPid +
                                                                       " --- [           main] a.B" +
                                                                       std::string(37, ' ') + " : m\n");
    }
}

TEST(LogLineFormatterTest, ThreadNameIsRightAlignedAndKeepsItsLastFifteen) {
    // A name that is too long loses its start, because the end usually holds the number that tells
    // threads of a pool apart: 20 letters lose the first five. An empty name still fills the
    // column.
    const std::vector<std::pair<std::string, std::string>> cases = {{"scheduling-1", "   scheduling-1"},
                                                                    {"main", "           main"},
                                                                    {"exactly-fifteen", "exactly-fifteen"},
                                                                    {"abcdefghijklmnopqrst", "fghijklmnopqrst"},
                                                                    {"", std::string(15, ' ')}};
    for (const auto& [name, column] : cases) {
        const auto line = utc().format(record("a.B", spdlog::level::info, "m"), name);
        // Searching with both brackets pins the width, since a column that is one blank too wide
        // or too narrow would not match.
        EXPECT_NE(line.find(" --- [" + column + "] a.B "), std::string::npos) << line;
    }
}

TEST(LogLineFormatterTest, LoggerColumnIsFortyWideAndKeepsItsEnd) {
    // A name of up to 40 characters stays whole: the parser's 38 get two blanks and no
    // abbreviation. A name without dots cannot be abbreviated, so its 43 characters lose the first
    // three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Abbreviated to 42 characters, then cut from the left to 40.
        {"org.example.collector.service.CollectorConfigurationOrchestrator",
         "e.c.s.CollectorConfigurationOrchestrator"},
        {"halyard.bird.BirdProtocolSessionParser", "halyard.bird.BirdProtocolSessionParser  "},
        {"ThisLoggerNameIsLongButHasNoDotAnywhereInIt", "sLoggerNameIsLongButHasNoDotAnywhereInIt"},
        {"Short", "Short" + std::string(35, ' ')}};
    for (const auto& [name, column] : cases) {
        const auto line = utc().format(record(name, spdlog::level::info, "m"), "main");
        // The first "] " closes the thread column, as the name "main" contains none. From there 44
        // characters cover the 40 of the logger column and the four of " : m".
        const auto start = line.find("] ") + 2;
        EXPECT_EQ(line.substr(start, 44), column + " : m") << line;
    }
}

TEST(LogLineFormatterTest, TimestampUsesTheZoneOffset) {
    struct Case {
        const char* zone;
        system_clock::time_point time;
        std::string expected;
    };
    // The offset has to be looked up for the record's own time: Berlin is +01:00 in January and
    // +02:00 in July. A zero offset is written as Z, for London in winter as for UTC. The summer
    // time has 4 milliseconds, which must be padded to 004. Etc/GMT-1 lies one hour east of UTC
    // despite its sign, so 23:30 on 31 December becomes 00:30 on 1 January.
    const std::vector<Case> cases = {
        {"UTC", kWinter, "2024-01-15T09:30:00.123Z"},
        {"Europe/Berlin", kWinter, "2024-01-15T10:30:00.123+01:00"},
        {"Europe/Berlin", kSummer, "2024-07-15T11:30:00.004+02:00"},
        {"America/New_York", kWinter, "2024-01-15T04:30:00.123-05:00"},
        {"Asia/Kolkata", kWinter, "2024-01-15T15:00:00.123+05:30"},
        {"Europe/London", kWinter, "2024-01-15T09:30:00.123Z"},
        {"Pacific/Auckland", kSummer, "2024-07-15T21:30:00.004+12:00"},
        // A fixed zone, across midnight into the next year.
        {"Etc/GMT-1", system_clock::time_point(milliseconds(1'704'065'400'000)), "2024-01-01T00:30:00.000+01:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogLineFormatter(date::locate_zone(c.zone), false).formatTimestamp(c.time), c.expected) << c.zone;
    }
}

TEST(LogLineFormatterTest, RecordWithAnErrorIsFollowedByItsTraceBetweenEmptyLines) {
    const auto error = std::make_exception_ptr(
        common::IllegalStateError("write failed", std::make_exception_ptr(common::IoError("disk full"))));
    // Type names appear without their namespace, and the cause follows the outer error under
    // "Caused by: ". The trace ends with an empty line that sets it apart from the next record.
    EXPECT_EQ(withoutFrames(utc().format(record("a.B", spdlog::level::warn, "Could not store"), "main", &error)),
              "2024-01-15T09:30:00.123Z  WARN " + kPid + " --- [           main] a.B" + std::string(37, ' ') +
                  " : Could not store\n"
                  "\n"
                  "IllegalStateError: write failed\n"
                  "Caused by: IoError: disk full\n"
                  "\n");
    // A pointer to an empty exception_ptr must count as no error, giving the same single line as a
    // call without the argument.
    const std::exception_ptr none;
    EXPECT_EQ(utc().format(record("a.B", spdlog::level::warn, "m"), "main", &none),
              utc().format(record("a.B", spdlog::level::warn, "m"), "main"));
}

// Each error's frames stand under its first line, innermost first: where the error was created,
// then its callers. The error's own constructors, the C++ runtime and the C library's start of
// the process are left out; an error that is not ours has no frames.
TEST(LogLineFormatterTest, TraceShowsTheFramesWhereEachErrorWasCreated) {
    // Keeps the error alive after the handler ends, so that it can be formatted outside it.
    std::exception_ptr error;
    try {
        storeRecords();
    } catch (...) {
        error = std::current_exception();
    }
    const auto lines = linesOf(utc().format(record("a.B", spdlog::level::err, "Could not store"), "main", &error));
    // The record line, the empty line, then the trace.
    ASSERT_GE(lines.size(), 4u);
    // Index 0 is the record and index 1 the empty line, so the trace starts at index 2.
    EXPECT_EQ(lines[2], "IllegalStateError: write failed");
    const auto causeLine = std::find(lines.begin(), lines.end(), "Caused by: IoError: disk full");
    // Must stop the test here, because the ranges below step past causeLine and would be invalid
    // if it were the end.
    ASSERT_NE(causeLine, lines.end());
    // Returns `to` when no line contains the text, so comparing with the end of the range tells
    // whether it was found.
    const auto position = [](auto from, auto to, const std::string& text) {
        return std::find_if(from, to, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Skips the record, the empty line and the heading of the outer error.
    const std::vector<std::string> outerFrames(lines.begin() + 3, causeLine);
    // Leaves out the closing empty line, which is not a frame.
    const std::vector<std::string> causeFrames(causeLine + 1, lines.end() - 1);
    // Both lists have to hold something before `front()` is called on them further down.
    ASSERT_FALSE(outerFrames.empty());
    ASSERT_FALSE(causeFrames.empty());
    EXPECT_EQ(lines.back(), "");
    for (const auto& frames : {outerFrames, causeFrames}) {
        for (const auto& line : frames) {
            EXPECT_TRUE(isFrameLine(line)) << line;
            // "Error::" matches the constructors of the error classes. The std entry includes the
            // indent, so it refuses functions that themselves start with std:: but not a frame
            // that merely has a std type among its parameters.
            for (const char* left : {"Error::", "    at std::", "__libc_start", "_start", "boost::"}) {
                EXPECT_EQ(line.find(left), std::string::npos) << line;
            }
        }
    }
    // The outer error was created in storeRecords, the cause in failToWrite called from it.
    EXPECT_THAT(outerFrames.front(),
                ::testing::StartsWith("    at halyard::logging::(anonymous namespace)::storeRecords()"));
    // The first frame ends with its source file and line number in parentheses.
    EXPECT_THAT(outerFrames.front(), ::testing::ContainsRegex(R"( \(.*LogLineFormatterTest\.cpp:[0-9]+\)$)"));
    EXPECT_EQ(position(outerFrames.begin(), outerFrames.end(), "failToWrite"), outerFrames.end());
    EXPECT_THAT(causeFrames.front(),
                ::testing::StartsWith("    at halyard::logging::(anonymous namespace)::failToWrite()"));
    const auto caller = position(causeFrames.begin(), causeFrames.end(), "storeRecords()");
    const auto test = position(causeFrames.begin(), causeFrames.end(), "TraceShowsTheFramesWhereEachErrorWasCreated");
    EXPECT_NE(caller, causeFrames.end());
    // Frames run from the innermost outwards, so the test body stands below storeRecords. A test
    // frame that was not found would be the end iterator and pass this comparison too, which is
    // why the next check is needed.
    EXPECT_GT(test, caller);
    EXPECT_NE(test, causeFrames.end());
    EXPECT_LE(causeFrames.size(), common::CapturedStack::kMaxFrames);

    const auto foreign = std::make_exception_ptr(
        common::IllegalStateError("parse failed", std::make_exception_ptr(std::runtime_error("bad input"))));
    const auto foreignLines = linesOf(utc().format(record("a.B", spdlog::level::err, "m"), "main", &foreign));
    ASSERT_GE(foreignLines.size(), 3u);
    // The last element is the closing empty line, so the cause's heading directly before it shows
    // that no frames were written under the runtime_error.
    EXPECT_EQ(foreignLines[foreignLines.size() - 2], "Caused by: runtime_error: bad input");
}

// The message after " : ", without the final line break.
std::string messagePart(const std::string& line) {
    // The first " : " is the one after the logger column, so a later one inside the message is
    // kept. The 4 stands for the three separator characters and the final line break: in "x :
    // m\n", 6 - 1 - 4 leaves the one character "m".
    return line.substr(line.find(" : ") + 3, line.size() - line.find(" : ") - 4);
}

TEST(LogLineFormatterTest, ControlsSeparatorsAndBytesThatAreNotUtf8InTheMessageAreEscaped) {
    struct Case {
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"title\n2024-01-15T09:30:00.000Z ERROR 1 --- [main] x : forged",
         "title\\n2024-01-15T09:30:00.000Z ERROR 1 --- [main] x : forged"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
        {"bell\x07 del\x7f", "bell\\u0007 del\\u007f"},
        {"vt\x0b ff\x0c", "vt\\u000b ff\\u000c"},
        // C1 controls in UTF-8 (NEL, CSI); other non-ASCII text stays as it is.
        {"nel\xc2\x85 csi\xc2\x9b \xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "nel\\u0085 csi\\u009b \xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Tab and backslashes stay.
        {"a\tb \\n c:\\dir", "a\tb \\n c:\\dir"},
        // Line and paragraph separators, bidirectional embeddings, overrides and isolates; their
        // neighbours U+2027, U+202F, U+2065 and U+206A stay.
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // Bytes that are not UTF-8, each on its own; a byte that breaks a sequence starts over.
        {"a\x80"
         "b \xbf",
         "a\\x80b \\xbf"},
        {"trailing\xc2", "trailing\\xc2"},
        {"cut\xe2\x82x \xf0\x9f\x98", "cut\\xe2\\x82x \\xf0\\x9f\\x98"},
        {"\xe2\xe2\x82\xac", "\\xe2\xe2\x82\xac"},
        {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"above \xf4\x90\x80\x80 \xf5\x80 \xff\xfe", "above \\xf4\\x90\\x80\\x80 \\xf5\\x80 \\xff\\xfe"},
        // Past runs of printable ASCII longer than a machine word.
        {"0123456789abcdef\x7f"
         "0123456789\xe2\x80\xa8"
         "abcdefgh\x80",
         "0123456789abcdef\\u007f0123456789\\u2028abcdefgh\\x80"},
        {"0123456\x1f 0123456789abcdef", "0123456\\u001f 0123456789abcdef"},
    };
    for (const auto& c : cases) {
        const auto line = utc().format(record("a.B", spdlog::level::info, c.message), "main");
        EXPECT_EQ(messagePart(line), c.written) << c.message;
        // The first line break is also the last character, so one record stays one line whatever
        // its message holds.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << c.message;
        // Checks the whole line, which must be valid UTF-8 even when the message was not.
        EXPECT_TRUE(common::isValidUtf8(line)) << c.message;
    }
}

TEST(LogLineFormatterTest, TraceTextIsEscapedLikeTheMessage) {
    // The outer error and its cause each carry broken bytes and a separator, so escaping must
    // reach the full chain and not just the first error.
    const auto error = std::make_exception_ptr(
        common::IllegalStateError("HTTP 500 from controller (bad\xff\xe2\x80\xa8title)",
                                  std::make_exception_ptr(common::IoError("cut \xe2\x82 \xe2\x81\xa6isolate"))));
    const auto text = utc().format(record("a.B", spdlog::level::err, "Failed"), "main", &error);
    EXPECT_NE(text.find("IllegalStateError: HTTP 500 from controller (bad\\xff\\u2028title)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Caused by: IoError: cut \\xe2\\x82 \\u2066isolate\n"), std::string::npos) << text;
    EXPECT_TRUE(common::isValidUtf8(text));
}

TEST(LogLineFormatterTest, TraceKeepsItsLinesAndEscapesTheTextOfEachError) {
    // Both texts contain line breaks, and the cause's text even imitates a "Caused by: " heading.
    // Escaped, they stay on their own lines, so a heading at the start of a line comes from the
    // formatter alone.
    const auto error = std::make_exception_ptr(
        common::IllegalStateError("HTTP 500 from controller (x\n\nforged)",
                                  std::make_exception_ptr(common::IoError("details=line 1\r\nCaused by: line 2"))));
    EXPECT_EQ(withoutFrames(utc().format(record("a.B", spdlog::level::err, "Failed\nagain"), "main", &error)),
              "2024-01-15T09:30:00.123Z ERROR " + kPid + " --- [           main] a.B" + std::string(37, ' ') +
                  " : Failed\\nagain\n"
                  "\n"
                  "IllegalStateError: HTTP 500 from controller (x\\n\\nforged)\n"
                  "Caused by: IoError: details=line 1\\r\\nCaused by: line 2\n"
                  "\n");
}

TEST(LogLineFormatterTest, ColoursWrapSixParts) {
    // Each coloured part is closed by the reset sequence before the next one starts.
    const std::string faint = "\x1b[2m", reset = "\x1b[0;39m";
    const auto line = [](spdlog::level::level_enum level) {
        return utc(true).format(record("halyard.bird.BirdProtocolSessionParser", level, "m"), "scheduling-1");
    };
    // Padding lies inside the colour sequences, so the visible columns are the same as without
    // colours. The message and the line break stay uncoloured.
    const auto expected = [&](const std::string& levelColour, const std::string& levelColumn) {
        return faint + "2024-01-15T09:30:00.123Z" + reset + " " + levelColour + levelColumn + reset + " \x1b[35m" +
               kPid + reset + " " + faint + "--- [   scheduling-1] " + reset +
               "\x1b[36mhalyard.bird.BirdProtocolSessionParser  " + reset + " " + faint + ":" + reset + " m\n";
    };
    EXPECT_EQ(line(spdlog::level::err), expected("\x1b[31m", "ERROR"));
    EXPECT_EQ(line(spdlog::level::warn), expected("\x1b[33m", " WARN"));
    // Info and debug share green; error is red and warning yellow.
    EXPECT_EQ(line(spdlog::level::info), expected("\x1b[32m", " INFO"));
    EXPECT_EQ(line(spdlog::level::debug), expected("\x1b[32m", "DEBUG"));
}

}  // namespace halyard::logging
