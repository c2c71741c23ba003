// The check-in request's own JSON writer against the library's dump of the same document: every
// session list the input spells must come out byte for byte alike, invalid UTF-8 included.
// max_len: 4096
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.hpp"
#include "controller/CheckInRequest.hpp"

using namespace halyard;

namespace {

std::string libraryDump(const controller::CheckInRequest& request) {
    auto sessions = nlohmann::ordered_json::array();
    for (const auto& session : request.bgpSessions) {
        nlohmann::ordered_json item;
        item["ipAddress"] = session.ipAddress;
        item["state"] = std::string(controller::toWire(session.state));
        item["since"] = session.since;
        item["hasReset"] = session.hasReset;
        sessions.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["bgpSessions"] = std::move(sessions);
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Sessions one after the other: a flags byte (state in the low three bits, the reset flag in
// bit 3, bit 4 for an eight-byte since that follows), then the address up to a 0xFE byte or the
// end of the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    controller::CheckInRequest request;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t flags = data[at++];
        controller::BgpSessionPayload session;
        session.state = static_cast<controller::BgpSessionState>(flags & 0x07);
        session.hasReset = (flags & 0x08) != 0;
        if ((flags & 0x10) != 0 && size - at >= sizeof(std::int64_t)) {
            std::memcpy(&session.since, data + at, sizeof(std::int64_t));
            at += sizeof(std::int64_t);
        }
        const std::size_t start = at;
        while (at < size && data[at] != 0xFE) {
            ++at;
        }
        session.ipAddress = std::string(fuzz::asText(data + start, at - start));
        if (at < size) {
            ++at;
        }
        request.bgpSessions.push_back(std::move(session));
    }
    fuzz::check(request.toJson() == libraryDump(request), "the request differs from the library's dump");
    return 0;
}
