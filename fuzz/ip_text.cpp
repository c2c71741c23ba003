// IP text normalisation and the address-family test, with host-name lookups switched off.
// max_len: 512
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Text.hpp"
#include "host/IpText.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::asText(data, size);

    std::string normalized = host::normalizeIpText(text, false);
    // Normalising is idempotent, and a literal's canonical text reads back as the same address.
    fuzz::check(host::normalizeIpText(normalized, false) == normalized, "normalising twice changes the text");
    auto reading = host::readIpLiteral(text);
    if (reading.kind == host::IpLiteralReading::Kind::ADDRESS) {
        std::string canonical = reading.address.toCanonicalText();
        auto again = host::readIpLiteral(canonical);
        fuzz::check(again.kind == host::IpLiteralReading::Kind::ADDRESS && again.address == reading.address,
                    "a canonical text does not read back as its address");
    }
    (void)host::isIpv6(text, false);
    return 0;
}
