#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/Regex.hpp"

#include <pcre2.h>

#include "common/Errors.hpp"

namespace halyard::common {

namespace {

std::string pcre2Message(int errorCode) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    if (length < 0) {
        return "PCRE2 error " + std::to_string(errorCode);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    bool utf = false;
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

    std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> context(
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
    if (!context) {
        throw IllegalStateError("Cannot allocate a regular expression compile context");
    }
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
}

Regex::~Regex() = default;
Regex::Regex(Regex&& other) noexcept = default;
Regex& Regex::operator=(Regex&& other) noexcept = default;

std::size_t Regex::groupNumber(std::string_view name) const {
    std::string terminated(name);
    int number = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    if (number < 0) {
        throw InvalidArgumentError("No group named " + terminated + " in " + pattern_);
    }
    return static_cast<std::size_t>(number);
}

Regex::Match Regex::run(std::string_view subject, std::size_t from, bool whole) const {
    Match result;
    result.regex_ = this;
    result.subject_ = subject;
    if (from > subject.size()) {
        return result;
    }
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr));
    if (!data) {
        throw IllegalStateError("Cannot allocate regular expression match data");
    }
    uint32_t flags = whole ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0;
    auto match = [&](uint32_t extra) {
        return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                           flags | extra, data.get(), nullptr);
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
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    uint32_t pairs = pcre2_get_ovector_count(data.get());
    // Groups above the highest one that matched are left unset by PCRE2; report them as such.
    uint32_t captureCount = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captureCount);
    result.spans_.reserve(captureCount + 1);
    for (uint32_t i = 0; i <= captureCount; ++i) {
        if (i < pairs && i < static_cast<uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
            result.spans_.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
        } else {
            result.spans_.emplace_back(PCRE2_UNSET, PCRE2_UNSET);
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
            if (code_->utf) {
                while (m.end() + step < subject.size() &&
                       (static_cast<unsigned char>(subject[m.end() + step]) & 0xC0) == 0x80) {
                    ++step;
                }
            }
            searchFrom = m.end() + step;
            if (m.start() == 0 || m.start() == subject.size()) {
                continue;
            }
        } else {
            searchFrom = m.end();
        }
        pieces.push_back(subject.substr(pieceStart, m.start() - pieceStart));
        pieceStart = m.end();
    }
    if (pieces.empty() && pieceStart == 0) {
        return {subject};
    }
    pieces.push_back(subject.substr(pieceStart));
    while (!pieces.empty() && pieces.back().empty()) {
        pieces.pop_back();
    }
    return pieces;
}

std::optional<std::string_view> Regex::Match::group(std::size_t number) const {
    if (!matched_ || number >= spans_.size() || spans_[number].first == PCRE2_UNSET) {
        return std::nullopt;
    }
    return subject_.substr(spans_[number].first, spans_[number].second - spans_[number].first);
}

std::optional<std::string_view> Regex::Match::group(std::string_view name) const {
    if (regex_ == nullptr) {
        return std::nullopt;
    }
    return group(regex_->groupNumber(name));
}

}  // namespace halyard::common
