// The controller's check-in answer body, and its mapping to the collector snapshot. No
// password of the answer may show in its toString().
// max_len: 32768
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "controller/CheckInMapper.hpp"
#include "controller/CheckInResponse.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const controller::CheckInMapper mapper;

    controller::CheckInResponse response;
    try {
        response = controller::CheckInResponse::fromJson(fuzz::asText(data, size));
    } catch (const common::InvalidArgumentError&) {
        return 0;
    }
    auto masked = response;
    for (auto& monitor : masked.monitors) {
        if (monitor && monitor->password) {
            monitor->password = "x";
        }
    }
    fuzz::check(response.toString() == masked.toString(), "a password shows in the answer's toString");

    controller::CollectorConfigurationSnapshot snapshot;
    try {
        snapshot = mapper.fromGrpc(response);
    } catch (const common::IllegalStateError&) {
        return 0;  // a null monitor entry
    }
    (void)snapshot.enabledMonitors();
    return 0;
}
