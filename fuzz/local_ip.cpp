// The LOCAL_IP line of the loc-rib BIRD service's environment file ("/etc/bird/envvars-lg").
// max_len: 8192
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "bird/LocRibIpResolver.hpp"
#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "host/IpText.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    static const config::CollectorConfigurationProperties properties;
    static const std::filesystem::path& path = file.fill({});
    static bird::LocRibIpResolver resolver{properties, path};

    file.fill(fuzz::asText(data, size));
    try {
        std::string address = resolver.resolveLocRibIp("");
        fuzz::check(!common::isBlank(address), "a blank address");
        fuzz::check(common::trim(address) == address, "an untrimmed address");
        // It stands in statements of both BIRD configurations.
        const auto reading = host::readIpLiteral(address);
        fuzz::check(reading.kind == host::IpLiteralReading::Kind::ADDRESS && !reading.address.isIpv6(),
                    "an address that is no IPv4 literal");
        // The agent's address only stands in when the file gives none.
        fuzz::check(resolver.resolveLocRibIp("192.0.2.1") == address, "the agent's address overrode the file");
    } catch (const common::IllegalStateError&) {
        // Neither the file nor the agent gives an address.
    } catch (const common::IoError&) {
        // Not UTF-8.
    }
    return 0;
}
