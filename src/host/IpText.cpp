#include "host/IpText.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"
#include "common/Text.hpp"

namespace halyard::host {

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitValue(char c, int radix) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < radix ? value : -1;
}

// The decimal IPv4 reading: 1 to 15 characters of digits and dots, one to four non-empty parts,
// every part but the last a byte, the last filling the remaining bytes.
std::optional<std::array<std::uint8_t, 4>> parseDecimalIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> out{};
    std::uint64_t value = 0;
    int part = 0;
    bool newPart = true;
    for (char c : text) {
        if (c == '.') {
            if (newPart || value > 0xff || part == 3) {
                return std::nullopt;
            }
            out[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            newPart = true;
        } else if (isDecimalDigit(c)) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');  // 15 digits cannot overflow
            newPart = false;
        } else {
            return std::nullopt;
        }
    }
    if (newPart || value >= (std::uint64_t{1} << ((4 - part) * 8))) {
        return std::nullopt;
    }
    for (int i = 3; i >= part; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
    return out;
}

// Whether the text would be an IPv4 address if parts beginning with "0x" were hexadecimal and
// parts beginning with "0" octal, as the BSD inet_aton reads them. Such texts are ambiguous:
// they are refused as a whole instead of being looked up, so that 0x7f.0.0.1 never becomes
// 127.0.0.1 through a resolver that reads them the BSD way.
constexpr long long kCantParseInRadix = -1;
constexpr long long kTerminalParseError = -2;
constexpr long long kSaturated = 1LL << 40;  // beyond every limit below; keeps long fields from overflowing

long long parseBsdField(int radix, std::string_view text, std::size_t& pos, int fieldNumber) {
    const std::size_t start = pos;
    const std::size_t remaining = text.size() - pos;
    bool prefix = false;
    if (radix == 16) {
        prefix = remaining >= 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X');
        if (prefix) {
            pos += 2;
        }
    } else if (radix == 8) {
        // A lone "0" part is decimal zero, not an octal prefix.
        prefix = remaining >= 2 && text[pos] == '0' && text[pos + 1] != '.';
        if (prefix) {
            pos += 1;
        }
    } else {
        prefix = remaining > 0;
    }
    if (!prefix) {
        pos = start;
        return kCantParseInRadix;
    }
    long long value = 0;
    int digits = 0;
    bool dotSeen = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '.') {
            dotSeen = true;
            if (fieldNumber == 3 || digits == 0 || value > 255) {
                return kTerminalParseError;
            }
            break;
        }
        const int digit = digitValue(c, radix);
        if (digit < 0) {
            return kTerminalParseError;
        }
        ++digits;
        value = std::min(value * radix + digit, kSaturated);
    }
    if (!dotSeen && value > (1LL << ((4 - fieldNumber) * 8)) - 1) {
        return kTerminalParseError;
    }
    return value;
}

bool isBsdParsableIpv4(std::string_view text) {
    if (text.empty() || !isDecimalDigit(text.front())) {
        return false;
    }
    if (text.back() == '.' || digitValue(text.back(), 16) < 0) {
        return false;
    }
    std::size_t pos = 0;
    int fieldNumber = 0;
    while (pos < text.size()) {
        long long value = kCantParseInRadix;
        for (int radix : {16, 8, 10}) {
            value = parseBsdField(radix, text, pos, fieldNumber);
            if (value >= 0) {
                ++fieldNumber;
                break;
            }
            if (value == kTerminalParseError) {
                return false;
            }
        }
        if (value < 0) {
            return false;
        }
    }
    return true;
}

// An IPv6 literal in any standard text form ("::", a dotted IPv4 tail), with an optional zone
// after "%" that is not read here. Groups have one to four hexadecimal digits.
std::optional<Bytes16> parseIpv6(std::string_view text) {
    if (text.size() < 2) {
        return std::nullopt;
    }
    const std::size_t percent = text.find('%');
    if (percent == text.size() - 1) {
        return std::nullopt;
    }
    const std::size_t length = percent == std::string_view::npos ? text.size() : percent;
    Bytes16 out{};
    std::size_t i = 0;
    std::size_t j = 0;
    std::optional<std::size_t> gap;  // byte position of "::"
    if (text[0] == ':') {
        if (text[1] != ':') {
            return std::nullopt;
        }
        i = 1;
    }
    std::size_t tokenStart = i;
    unsigned value = 0;
    int digits = 0;
    bool tailRead = false;
    while (i < length) {
        const char c = text[i++];
        const int digit = digitValue(c, 16);
        if (digit >= 0) {
            value = (value << 4) | static_cast<unsigned>(digit);
            if (++digits > 4 && value > 0xffff) {
                return std::nullopt;  // only a dotted tail may still follow, and then value stays small
            }
            continue;
        }
        if (c == ':') {
            tokenStart = i;
            if (digits == 0) {
                if (gap) {
                    return std::nullopt;
                }
                gap = j;
                continue;
            }
            if (i == length || digits > 4 || j + 2 > 16) {
                return std::nullopt;
            }
            out[j++] = static_cast<std::uint8_t>(value >> 8);
            out[j++] = static_cast<std::uint8_t>(value & 0xff);
            value = 0;
            digits = 0;
            continue;
        }
        if (c == '.' && j + 4 <= 16) {
            const std::string_view tail = text.substr(tokenStart, length - tokenStart);
            if (std::count(tail.begin(), tail.end(), '.') != 3) {
                return std::nullopt;
            }
            const auto ipv4 = parseDecimalIpv4(tail);
            if (!ipv4) {
                return std::nullopt;
            }
            for (auto byte : *ipv4) {
                out[j++] = byte;
            }
            digits = 0;
            tailRead = true;
            break;
        }
        return std::nullopt;
    }
    if (!tailRead && digits > 0) {
        if (digits > 4 || j + 2 > 16) {
            return std::nullopt;
        }
        out[j++] = static_cast<std::uint8_t>(value >> 8);
        out[j++] = static_cast<std::uint8_t>(value & 0xff);
    }
    if (gap) {
        if (j == 16) {
            return std::nullopt;
        }
        const std::size_t moved = j - *gap;
        for (std::size_t k = 1; k <= moved; ++k) {
            out[16 - k] = out[*gap + moved - k];
            out[*gap + moved - k] = 0;
        }
        j = 16;
    }
    if (j != 16) {
        return std::nullopt;
    }
    return out;
}

bool isIpv4Mapped(const Bytes16& bytes) {
    return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) && bytes[10] == 0xff &&
           bytes[11] == 0xff;
}

IpAddress fromIpv6Bytes(const Bytes16& bytes, std::string zone) {
    if (isIpv4Mapped(bytes)) {
        return IpAddress::ipv4(bytes[12], bytes[13], bytes[14], bytes[15]);
    }
    return IpAddress::ipv6(bytes, std::move(zone));
}

bool isLinkLocal(const std::uint8_t* bytes) {
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}
bool isSiteLocal(const std::uint8_t* bytes) {
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0xc0;
}

// A zone that names an interface counts only when this host has that interface with an IPv6
// address of the literal's kind (link-local for link-local, site-local for site-local).
bool interfaceSuitsZone(const std::string& name, const Bytes16& literal) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 || name != entry->ifa_name) {
            continue;
        }
        const auto* other = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr;
        if ((isLinkLocal(literal.data()) && !isLinkLocal(other)) ||
            (isSiteLocal(literal.data()) && !isSiteLocal(other))) {
            continue;
        }
        found = true;
    }
    ::freeifaddrs(list);
    return found;
}

// A zone of decimal digits is a scope number (written back without leading zeros); anything
// else must name a suitable interface. Nothing when neither holds.
std::optional<std::string> readZone(std::string_view zone, const Bytes16& literal) {
    if (std::all_of(zone.begin(), zone.end(), isDecimalDigit)) {
        long long number = 0;
        for (char c : zone) {
            number = number * 10 + (c - '0');
            if (number > INT_MAX) {
                number = -1;
                break;
            }
        }
        if (number >= 0) {
            return std::to_string(number);
        }
    }
    std::string name(zone);
    if (interfaceSuitsZone(name, literal)) {
        return name;
    }
    return std::nullopt;
}

IpLiteralReading invalid() {
    return {IpLiteralReading::Kind::INVALID, {}};
}
IpLiteralReading notLiteral() {
    return {IpLiteralReading::Kind::NOT_LITERAL, {}};
}
IpLiteralReading literal(IpAddress address) {
    return {IpLiteralReading::Kind::ADDRESS, std::move(address)};
}

// One asynchronous lookup: the blocks that glibc's resolver thread reads and writes.
struct PendingLookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};
    gaicb* list[1] = {&request};

    explicit PendingLookup(std::string hostName) : name(std::move(hostName)) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
        request.ar_name = name.c_str();
        request.ar_request = &hints;
    }
    ~PendingLookup() {
        if (request.ar_result != nullptr) {
            ::freeaddrinfo(request.ar_result);
        }
    }
};

// Lookups that outlived their deadline while the resolver thread still works on them: their
// blocks must stay alive until it is done, so a later lookup frees them. Only the thread that
// looks names up (the scheduler thread) touches the list; the resolver thread never does.
std::list<std::unique_ptr<PendingLookup>> abandonedLookups;

// Whether glibc is done with a request: gai_cancel looks it up under the resolver's own lock,
// so "all done" also means its thread no longer touches the request block (gai_error alone
// reads the result field without that lock).
bool releasedByResolver(PendingLookup& lookup) {
    const int state = ::gai_cancel(&lookup.request);
    return state == EAI_ALLDONE || state == EAI_CANCELED;
}

void reapAbandonedLookups() {
    abandonedLookups.remove_if([](const auto& lookup) { return releasedByResolver(*lookup); });
}

void abandon(std::unique_ptr<PendingLookup> lookup) {
    if (releasedByResolver(*lookup)) {
        return;
    }
    abandonedLookups.push_back(std::move(lookup));
}

std::vector<IpAddress> addressesOf(const addrinfo* answer) {
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* bytes =
                reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
            addresses.push_back(IpAddress::ipv4(bytes[0], bytes[1], bytes[2], bytes[3]));
        } else if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            Bytes16 bytes{};
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            addresses.push_back(
                fromIpv6Bytes(bytes, in6->sin6_scope_id != 0 ? std::to_string(in6->sin6_scope_id) : ""));
        }
    }
    return addresses;
}

}  // namespace

std::string IpAddress::toCanonicalText() const {
    std::string text;
    if (family == Family::IPV4) {
        for (int i = 0; i < 4; ++i) {
            text += (i > 0 ? "." : "") + std::to_string(bytes[i]);
        }
        return text;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (int group = 0; group < 8; ++group) {
        if (group > 0) {
            text += ':';
        }
        const unsigned value = (unsigned{bytes[2 * group]} << 8) | bytes[2 * group + 1];
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (value >> shift) & 0xf;
            if (nibble == 0 && leading && shift > 0) {
                continue;
            }
            leading = false;
            text += kHex[nibble];
        }
    }
    if (!zone.empty()) {
        text += '%' + zone;
    }
    return text;
}

IpAddress IpAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

IpAddress IpAddress::ipv6(const std::array<std::uint8_t, 16>& bytes, std::string zone) {
    IpAddress address;
    address.family = Family::IPV6;
    address.bytes = bytes;
    address.zone = std::move(zone);
    return address;
}

IpLiteralReading readIpLiteral(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return invalid();
    }
    if (text.empty()) {
        return notLiteral();
    }
    bool bracketed = false;
    if (text.front() == '[') {
        if (text.size() <= 2 || text.back() != ']') {
            return invalid();
        }
        text = text.substr(1, text.size() - 2);
        bracketed = true;
    }
    if (digitValue(text.front(), 16) < 0 && text.front() != ':') {
        return bracketed ? invalid() : notLiteral();
    }
    if (!bracketed) {
        if (const auto ipv4 = parseDecimalIpv4(text)) {
            return literal(IpAddress::ipv4((*ipv4)[0], (*ipv4)[1], (*ipv4)[2], (*ipv4)[3]));
        }
        if (isBsdParsableIpv4(text)) {
            return invalid();
        }
    }
    const auto ipv6 = parseIpv6(text);
    if (!ipv6) {
        return bracketed || text.find(':') != std::string_view::npos ? invalid() : notLiteral();
    }
    const std::size_t percent = text.find('%');
    if (percent == std::string_view::npos) {
        return literal(fromIpv6Bytes(*ipv6, ""));
    }
    if (isIpv4Mapped(*ipv6)) {
        return invalid();  // an IPv4 address has no zone
    }
    auto zone = readZone(text.substr(percent + 1), *ipv6);
    if (!zone) {
        return invalid();
    }
    return literal(IpAddress::ipv6(*ipv6, std::move(*zone)));
}

std::vector<IpAddress> lookUpHostName(const std::string& name, std::chrono::milliseconds timeout) {
    return std::move(lookUpHostNames({name}, timeout).front());
}

std::vector<std::vector<IpAddress>> lookUpHostNames(const std::vector<std::string>& names,
                                                    std::chrono::milliseconds timeout) {
    std::vector<std::vector<IpAddress>> answers(names.size());
    auto& stopToken = common::StopToken::process();
    if (stopToken.stopRequested()) {
        throw common::InterruptedError("Interrupted before a host name lookup");
    }
    reapAbandonedLookups();
    // getaddrinfo itself cannot be bounded in time; its asynchronous form takes the whole list
    // at once and can be waited on with one deadline for all of it, then given up.
    std::vector<std::unique_ptr<PendingLookup>> lookups(names.size());
    std::vector<gaicb*> requests;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || names[i].find('\0') != std::string::npos) {
            continue;
        }
        lookups[i] = std::make_unique<PendingLookup>(names[i]);
        requests.push_back(&lookups[i]->request);
    }
    if (requests.empty()) {
        return answers;
    }
    // On a failure some requests may still have been queued: those are waited for as well.
    (void)::getaddrinfo_a(GAI_NOWAIT, requests.data(), static_cast<int>(requests.size()), nullptr);
    // A request is taken off this list once it is done.
    std::vector<const gaicb*> inProgress(requests.begin(), requests.end());
    auto stillInProgress = [&] {
        bool any = false;
        for (auto& request : inProgress) {
            if (request != nullptr && ::gai_error(const_cast<gaicb*>(request)) != EAI_INPROGRESS) {
                request = nullptr;
            }
            any = any || request != nullptr;
        }
        return any;
    };
    auto abandonUnfinished = [&] {
        for (auto& lookup : lookups) {
            if (lookup && ::gai_error(&lookup->request) == EAI_INPROGRESS) {
                abandon(std::move(lookup));
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polled, not waited for with gai_suspend: glibc's resolver thread stores a result before it
    // wakes the waiters, and a gai_suspend that times out in between leaves its wait entry,
    // which lives on the caller's stack, behind for that thread to write into later.
    auto slice = std::chrono::milliseconds(1);
    while (stillInProgress()) {
        if (stopToken.stopRequested()) {
            abandonUnfinished();
            throw common::InterruptedError("Interrupted during a host name lookup");
        }
        const auto remaining = deadline - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        // Slices that start short, as answers from the hosts file or a near name server come
        // within a millisecond or two, and grow to 20 ms; a stop ends a slice at once.
        const auto wait =
            std::max(std::chrono::milliseconds(1),
                     std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(remaining))));
        (void)stopToken.sleepFor(wait);
        slice = std::min(slice * 2, std::chrono::milliseconds(20));
    }
    abandonUnfinished();
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        if (!lookups[i]) {
            continue;
        }
        while (!releasedByResolver(*lookups[i])) {
            std::this_thread::yield();  // its thread is between storing the result and letting go
        }
        if (::gai_error(&lookups[i]->request) == 0) {
            answers[i] = addressesOf(lookups[i]->request.ar_result);
        }
    }
    return answers;
}

HostNameLookup systemHostNameLookup() {
    return HostNameLookup([](const std::string& name) { return lookUpHostName(name); });
}

bool needsHostNameLookup(std::string_view trimmedText) {
    return !trimmedText.empty() && readIpLiteral(trimmedText).kind == IpLiteralReading::Kind::NOT_LITERAL;
}

std::string normalizeIpTextUsing(std::string_view text, const HostNameLookup& lookup) {
    const std::string_view trimmedText = common::trim(text);
    if (trimmedText.empty()) {
        return "";
    }
    const auto reading = readIpLiteral(trimmedText);
    switch (reading.kind) {
        case IpLiteralReading::Kind::ADDRESS:
            return reading.address.toCanonicalText();
        case IpLiteralReading::Kind::INVALID:
            return std::string(trimmedText);
        case IpLiteralReading::Kind::NOT_LITERAL:
            break;
    }
    if (lookup) {
        const auto addresses = lookup(std::string(trimmedText));
        if (!addresses.empty()) {
            return addresses.front().toCanonicalText();
        }
    }
    return std::string(trimmedText);
}

std::string normalizeIpText(std::string_view text, bool allowLookup) {
    return normalizeIpTextUsing(text, allowLookup ? systemHostNameLookup() : HostNameLookup());
}

bool isIpv6Using(std::string_view text, const HostNameLookup& lookup) {
    const auto reading = readIpLiteral(text);
    if (reading.kind == IpLiteralReading::Kind::ADDRESS) {
        return reading.address.isIpv6();
    }
    if (reading.kind == IpLiteralReading::Kind::NOT_LITERAL && lookup) {
        const auto addresses = lookup(std::string(text));
        if (!addresses.empty()) {
            return std::none_of(addresses.begin(), addresses.end(), [](const IpAddress& a) { return !a.isIpv6(); });
        }
    }
    return text.find(':') != std::string_view::npos;
}

bool isIpv6(std::string_view text, bool allowLookup) {
    return isIpv6Using(text, allowLookup ? systemHostNameLookup() : HostNameLookup());
}

}  // namespace halyard::host
