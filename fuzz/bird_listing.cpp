// The rib-in instance's "show protocols all" listing as birdc prints it.
// max_len: 65536
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "bird/BirdProtocolSessionParser.hpp"
#include "common/Text.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A zone with summer time, so that the Since column meets gaps and overlaps.
    static const fuzz::FixedClock clock{"Europe/Berlin"};
    static const bird::BirdProtocolSessionParser parser{clock};
    std::string_view text = fuzz::asText(data, size);

    for (const auto& session : parser.parseManagedSessions(text)) {
        fuzz::check(!session.ipAddress.empty(), "a session without an address");
        fuzz::check(common::trim(session.ipAddress) == session.ipAddress, "an untrimmed address");
        (void)session.toString();
    }
    (void)parser.parseSince(text);
    return 0;
}
