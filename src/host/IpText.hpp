// IP address texts as Halyard reads them: literals by the host-resolver rules that addresses
// are matched with (not inet_pton's, which accepts and rejects other forms), the canonical text
// of an address, and the address-family test of the renderer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace halyard::host {

struct IpAddress {
    enum class Family { IPV4, IPV6 };

    Family family = Family::IPV4;
    // Network byte order; an IPv4 address uses the first four bytes, the rest stay zero.
    std::array<std::uint8_t, 16> bytes{};
    // The IPv6 zone without its "%" (a decimal number or an interface name); "" when none.
    std::string zone;

    bool isIpv6() const { return family == Family::IPV6; }
    // IPv4 in dotted decimal; IPv6 as eight lower-case hexadecimal groups without leading zeros
    // and without "::", followed by "%" and the zone when there is one.
    std::string toCanonicalText() const;

    static IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress ipv6(const std::array<std::uint8_t, 16>& bytes, std::string zone = "");

    bool operator==(const IpAddress&) const = default;
};

// How a text reads as an IP literal.
struct IpLiteralReading {
    enum class Kind {
        ADDRESS,      // a literal: `address` holds it
        NOT_LITERAL,  // no literal; the text is to be looked up as a host name
        INVALID,      // looks like a literal but is none (0x7f.0.0.1, 2001:db8::zz, [x]): no lookup
    };
    Kind kind = Kind::NOT_LITERAL;
    IpAddress address;
};

// Reads a host given as text the way the resolver does before any lookup: "[...]" must hold an
// IPv6 literal; a text that begins with a hexadecimal digit or ":" is read as an IPv4 literal in
// decimal (one to four parts, 10.1 = 10.0.0.1, 010.0.0.1 = 10.0.0.1; forms that only read as
// IPv4 with hexadecimal or octal parts are INVALID), else as an IPv6 literal with an optional
// zone (INVALID when the text has a ":" or was bracketed); an IPv4-mapped IPv6 literal reads as
// its IPv4 address. A zone naming an interface needs that interface with a matching IPv6
// address on this host. A text with a NUL character is INVALID.
IpLiteralReading readIpLiteral(std::string_view text);

// Looks host names up for the IP text functions: one name at a time, and optionally every name
// of a pass ahead of its single uses, so that they are looked up together (see
// HostNameResolver). Built from a plain function, it answers each name on its own.
class HostNameLookup {
public:
    // The answer's addresses in the resolver's order, empty when the name does not resolve.
    using Function = std::function<std::vector<IpAddress>(const std::string& name)>;
    // Told the address texts of a pass (as normalisation reads them: trimmed) before their uses.
    using AheadFunction = std::function<void(const std::vector<std::string_view>& texts)>;

    // Looks nothing up.
    HostNameLookup() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HostNameLookup> &&
                                                      std::is_constructible_v<Function, F>>>
    HostNameLookup(F&& function) : function_(std::forward<F>(function)) {}  // NOLINT: a lookup is a function
    HostNameLookup(Function function, AheadFunction ahead) : function_(std::move(function)), ahead_(std::move(ahead)) {}

    std::vector<IpAddress> operator()(const std::string& name) const { return function_(name); }
    explicit operator bool() const { return static_cast<bool>(function_); }
    // Lets a batching lookup look the names among `texts` up together; nothing for the others.
    void lookUpAhead(const std::vector<std::string_view>& texts) const {
        if (ahead_) {
            ahead_(texts);
        }
    }

private:
    Function function_;
    AheadFunction ahead_;
};

// Bounds the lookups through the host's resolver, one name or all the names of a pass together:
// a dead name server must not hold a refresh cycle for long.
inline constexpr std::chrono::milliseconds kHostNameLookupTimeout{2000};

// The host's resolver (getaddrinfo), given up after `timeout` (the name then counts as not
// resolving). Throws common::InterruptedError when the process stop token fires meanwhile.
// Lookups are made from one thread, the scheduler thread: the two functions take no lock.
std::vector<IpAddress> lookUpHostName(const std::string& name,
                                      std::chrono::milliseconds timeout = kHostNameLookupTimeout);
// The same for many names at once (getaddrinfo_a with the whole list), under one `timeout` for
// all of them: the answers in the order of `names`, empty for a name without one by then.
std::vector<std::vector<IpAddress>> lookUpHostNames(const std::vector<std::string>& names,
                                                    std::chrono::milliseconds timeout = kHostNameLookupTimeout);
// One name at a time through lookUpHostName, nothing kept: the lookup of callers outside a cycle.
HostNameLookup systemHostNameLookup();

// Whether normalisation looks `trimmedText` up as a host name: not blank and no IP literal (nor
// a text that only looks like one).
bool needsHostNameLookup(std::string_view trimmedText);

// The normalised form of an address text: trimmed; "" when blank; the canonical text of the
// literal, or of the first address a lookup of any other text gives; the trimmed text when the
// text does not resolve. Never fails (except for the stop token, see lookUpHostName).
// `allowLookup` false reads literals only (tests, fuzzing).
std::string normalizeIpText(std::string_view text, bool allowLookup = true);
// The same with a lookup of the caller's choice; an empty function looks nothing up.
std::string normalizeIpTextUsing(std::string_view text, const HostNameLookup& lookup);

// Whether a monitor's address text counts as IPv6: the literal's family, or for any other text
// the family of the first address of a lookup with the answer's IPv4 addresses first; when no
// address comes out, whether the text contains ":". The text is taken as given, not trimmed.
bool isIpv6(std::string_view text, bool allowLookup = true);
bool isIpv6Using(std::string_view text, const HostNameLookup& lookup);

}  // namespace halyard::host
