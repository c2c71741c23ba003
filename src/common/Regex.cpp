// Compiles patterns with PCRE2 and runs them over byte strings. The constructor sets options and
// line-break rules, then stores the compiled code with its group names; search, matchesWhole and
// split all end up in run, which copies the offsets into a Match. The raw PCRE2 buffer belongs to
// the calling thread, so concurrent searches with one Regex share only data they read. The code
// unit width has to be defined before pcre2.h is included, because it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/Regex.hpp"

#include <pcre2.h>

#include <algorithm>

#include "common/Errors.hpp"

namespace halyard::common {

namespace {

std::string pcre2Message(int errorCode) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    // A negative length means PCRE2 has no complete text for the code, so the number is reported
    // instead.
    if (length < 0) {
        return "PCRE2 error " + std::to_string(errorCode);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The match buffer of the calling thread, shared by every pattern: PCRE2 keeps the offsets and
// the interpreter's backtracking frames in it, so reusing it saves their allocation on every
// search. It grows to the largest number of groups a pattern on this thread has needed.
class ThreadMatchData {
public:
    ThreadMatchData() = default;
    ThreadMatchData(const ThreadMatchData&) = delete;
    ThreadMatchData& operator=(const ThreadMatchData&) = delete;
    ~ThreadMatchData() { pcre2_match_data_free(data_); }

    // Returns a buffer with room for at least `pairs` offset pairs, group 0 included. The pointer
    // stays the property of this object.
    pcre2_match_data* forGroups(uint32_t pairs) {
        if (data_ == nullptr || pcre2_get_ovector_count(data_) < pairs) {
            // Starting at 16 pairs spares small patterns repeated growth. The new buffer is
            // obtained before the old one is freed, so a failed allocation leaves the old one
            // usable.
            pcre2_match_data* grown = pcre2_match_data_create(std::max<uint32_t>(pairs, 16), nullptr);
            if (grown == nullptr) {
                throw IllegalStateError("Cannot allocate regular expression match data");
            }
            pcre2_match_data_free(data_);
            data_ = grown;
        }
        return data_;
    }

private:
    pcre2_match_data* data_ = nullptr;
};

// The result is good only until the next call on the same thread, which may free or overwrite it;
// run therefore copies the offsets out before it returns.
pcre2_match_data* threadMatchData(uint32_t pairs) {
    thread_local ThreadMatchData data;
    return data.forGroups(pairs);
}

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    bool utf = false;
    uint32_t captureCount = 0;
    // Group names and numbers, read once from the compiled pattern.
    std::vector<std::pair<std::string, std::size_t>> names;
    // PCRE2 accepts null here, which is the case when the constructor throws before or during
    // compilation.
    ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options) : pattern_(pattern), code_(std::make_unique<Code>()) {
    uint32_t flags = 0;
    if (options.multiline)
        flags |= PCRE2_MULTILINE;
    if (options.caseless)
        flags |= PCRE2_CASELESS;
    if (options.dotAll)
        flags |= PCRE2_DOTALL;
    if (options.utf)
        flags |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    code_->utf = options.utf;

    // The context is needed only while compiling; the smart pointer also frees it when the pattern
    // is rejected.
    std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> context(
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
    if (!context) {
        throw IllegalStateError("Cannot allocate a regular expression compile context");
    }
    // Set explicitly, since the default is chosen when the PCRE2 library is built. The second call
    // limits \R to the same line breaks.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_bsr(context.get(), PCRE2_BSR_ANYCRLF);

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags, &errorCode,
                                &errorOffset, context.get());
    if (code_->code == nullptr) {
        throw InvalidArgumentError("Invalid regular expression at offset " + std::to_string(errorOffset) + ": " +
                                   pcre2Message(errorCode) + ": " + pattern_);
    }
    // Without JIT support (or when the JIT compiler refuses) the interpreter is used instead.
    (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);

    // This count leaves out group 0, hence the "+ 1" and "<=" in run.
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &code_->captureCount);
    uint32_t nameCount = 0;
    uint32_t entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMECOUNT, &nameCount);
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < nameCount; ++i) {
        // Each entry: the group number in two bytes, most significant first, then the name and
        // a NUL.
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
        // Bytes 0x01 and 0x02, for example, give group 258.
        const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        code_->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
}

// The destructor and the moves are defined here because unique_ptr needs the complete Code type to
// delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&& other) noexcept = default;
Regex& Regex::operator=(Regex&& other) noexcept = default;

std::size_t Regex::groupNumber(std::string_view name) const {
    for (const auto& [groupName, number] : code_->names) {
        if (groupName == name) {
            return number;
        }
    }
    throw InvalidArgumentError("No group named " + std::string(name) + " in " + pattern_);
}

// Without a match the result has no groups, but it still knows its Regex, so asking it for an
// unknown group name throws all the same.
Regex::Match Regex::run(std::string_view subject, std::size_t from, bool whole) const {
    Match result;
    result.regex_ = this;
    result.subject_ = subject;
    // A start equal to the size is allowed, because an empty match may still be found at the very
    // end.
    if (from > subject.size()) {
        return result;
    }
    const uint32_t captureCount = code_->captureCount;
    pcre2_match_data* data = threadMatchData(captureCount + 1);
    // With both anchors the engine keeps trying alternatives until one reaches the end: "a|ab"
    // matches the whole of "ab", though "a" is tried first.
    uint32_t flags = whole ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0;
    // The subject is passed from its beginning with `from` as an offset, so lookbehinds and `^`
    // still see what precedes the starting point.
    auto match = [&](uint32_t extra) {
        return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                           flags | extra, data, nullptr);
    };
    int rc = match(0);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The JIT stack is small and fixed; the interpreter keeps its backtracking on the heap.
        rc = match(PCRE2_NO_JIT);
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
        return result;
    }
    if (rc < 0) {
        throw IllegalStateError("Regular expression match failed: " + pcre2Message(rc));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // Groups above the highest one that matched are left unset by PCRE2 (and the shared buffer
    // may hold offsets of an earlier match there); report them as unset.
    for (uint32_t i = 0; i <= captureCount; ++i) {
        // On success rc is the highest matched group plus one. For "(a)|(b)" on "a" it is 2, so
        // group 2 is unset by the first test; on "b" it is 3, and group 1 is unset by the second.
        if (i < static_cast<uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
            result.addSpan({ovector[2 * i], ovector[2 * i + 1]});
        } else {
            result.addSpan({PCRE2_UNSET, PCRE2_UNSET});
        }
    }
    result.matched_ = true;
    return result;
}

Regex::Match Regex::search(std::string_view subject, std::size_t from) const {
    return run(subject, from, false);
}

bool Regex::matchesWhole(std::string_view subject) const {
    return run(subject, 0, true).matched();
}

// The pieces are views into `subject`, which must outlive them. Splitting "a,b,," at "," collects
// "a", "b" and two empty pieces, and the last loop drops those two. A subject of separators alone
// therefore gives no pieces.
std::vector<std::string_view> Regex::split(std::string_view subject) const {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    std::size_t searchFrom = 0;
    while (searchFrom <= subject.size()) {
        Match m = search(subject, searchFrom);
        if (!m) {
            break;
        }
        if (m.end() == m.start()) {
            // An empty match splits between two characters; step over one character so the next
            // search makes progress.
            std::size_t step = 1;
            // Bytes of the form 10xxxxxx continue a character; passing them keeps the next search
            // from starting inside one.
            if (code_->utf) {
                while (m.end() + step < subject.size() &&
                       (static_cast<unsigned char>(subject[m.end() + step]) & 0xC0) == 0x80) {
                    ++step;
                }
            }
            searchFrom = m.end() + step;
            // An empty match at either end cuts nothing. An empty pattern on "ab" cuts only at
            // offset 1, giving "a" and "b".
            if (m.start() == 0 || m.start() == subject.size()) {
                continue;
            }
        } else {
            searchFrom = m.end();
        }
        pieces.push_back(subject.substr(pieceStart, m.start() - pieceStart));
        pieceStart = m.end();
    }
    // No cut was made, so the subject is returned even when it is empty; the loop below would have
    // dropped it.
    if (pieces.empty() && pieceStart == 0) {
        return {subject};
    }
    pieces.push_back(subject.substr(pieceStart));
    while (!pieces.empty() && pieces.back().empty()) {
        pieces.pop_back();
    }
    return pieces;
}

// Spans must be added in group order, since the position is the group number: the ninth call
// stores group 8 in more_[0], where span(8) looks for it.
void Regex::Match::addSpan(Span span) {
    if (groups_ < kInlineGroups) {
        inline_[groups_] = span;
    } else {
        more_.push_back(span);
    }
    ++groups_;
}

// A group that matched the empty string yields an empty view, which differs from the nullopt of a
// group that took no part.
std::optional<std::string_view> Regex::Match::group(std::size_t number) const {
    if (!matched_ || number >= groups_ || span(number).first == PCRE2_UNSET) {
        return std::nullopt;
    }
    return subject_.substr(span(number).first, span(number).second - span(number).first);
}

std::optional<std::string_view> Regex::Match::group(std::string_view name) const {
    // Only a default-constructed Match has no Regex; it answers nothing for whatever name is
    // asked.
    if (regex_ == nullptr) {
        return std::nullopt;
    }
    return group(regex_->groupNumber(name));
}

}  // namespace halyard::common
