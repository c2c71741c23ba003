// Regular expressions in the Perl dialect (PCRE2, JIT-compiled where the platform allows), with
// named groups. Compile a pattern once (a constant or a static) and share it: matching is const
// and safe from several threads at once. Each thread keeps one match buffer that every search on
// it reuses, and a match keeps its offsets inline, so a search allocates nothing.
//
// Subjects are byte strings. Without `Options::utf` the classes are the ASCII ones (`\s` is
// blank, tab, LF, VT, FF and CR; `\d` is 0-9; `\w` is letters, digits and "_"), so any bytes,
// binary included, can be matched. Line breaks are LF, CRLF or CR: they end a line for `^` and `$`
// in multi-line mode, and `.` matches none of them unless `Options::dotAll` is set.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyard::common {

class Regex {
public:
    struct Options {
        // `^` and `$` match at the start and end of every line, not only of the subject.
        bool multiline = false;
        bool caseless = false;
        // `.` matches line breaks too.
        bool dotAll = false;
        // Pattern and subject are UTF-8 and the classes are Unicode-aware; a subject that is not
        // valid UTF-8 can still be searched, its malformed parts are never matched.
        bool utf = false;
    };

    // One match: offsets into the subject it was found in. It refers to that subject and to the
    // Regex that found it, so both must outlive it.
    class Match {
    public:
        Match() = default;
        explicit operator bool() const { return matched_; }
        bool matched() const { return matched_; }
        std::size_t start() const { return groups_ == 0 ? 0 : span(0).first; }
        std::size_t end() const { return groups_ == 0 ? 0 : span(0).second; }
        std::string_view text() const { return group(0).value_or(std::string_view{}); }
        // The text of a group, or nothing when the group took no part in the match (or there was
        // no match at all). Group 0 is the whole match.
        std::optional<std::string_view> group(std::size_t number) const;
        // By name; an unknown name is an InvalidArgumentError.
        std::optional<std::string_view> group(std::string_view name) const;

    private:
        friend class Regex;
        using Span = std::pair<std::size_t, std::size_t>;
        // Patterns with up to this many groups (group 0 included) keep their offsets inline.
        static constexpr std::size_t kInlineGroups = 8;

        const Span& span(std::size_t number) const {
            return number < kInlineGroups ? inline_[number] : more_[number - kInlineGroups];
        }
        void addSpan(Span span);

        const Regex* regex_ = nullptr;
        std::string_view subject_;
        std::array<Span, kInlineGroups> inline_{};
        std::vector<Span> more_;
        std::size_t groups_ = 0;
        bool matched_ = false;
    };

    // Compiles the pattern; a pattern that does not compile is an InvalidArgumentError naming
    // the offset and the reason.
    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const { return pattern_; }

    // The first match that starts at or after `from`. A failure of the engine itself (a match or
    // memory limit reached on a pathological subject) is an IllegalStateError.
    Match search(std::string_view subject, std::size_t from = 0) const;
    // True when the pattern matches the whole subject, from its first to its last byte.
    bool matchesWhole(std::string_view subject) const;
    // The pieces between the matches: no leading empty piece for an empty match at the start,
    // trailing empty pieces dropped, the whole subject when nothing matches (so "" gives one
    // empty piece).
    std::vector<std::string_view> split(std::string_view subject) const;

    // The number of a named group; an unknown name is an InvalidArgumentError.
    std::size_t groupNumber(std::string_view name) const;

private:
    struct Code;
    Match run(std::string_view subject, std::size_t from, bool whole) const;

    std::string pattern_;
    std::unique_ptr<Code> code_;
};

}  // namespace halyard::common
