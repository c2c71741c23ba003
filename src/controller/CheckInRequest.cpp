#include "controller/CheckInRequest.hpp"

#include <charconv>
#include <cstdint>

#include "common/JsonText.hpp"

namespace halyard::controller {

namespace {

// An address, a state, a 64-bit number and a literal with the member names: well below this for
// any session Halyard reports, so one reservation holds the whole request.
constexpr std::size_t kBytesPerSession = 96;

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

std::string CheckInRequest::toJson() const {
    // Written straight into one string: building a JSON tree of thousands of sessions to dump it
    // cost many times the text itself. The bytes are those of the library's compact dump, members
    // in declaration order.
    std::string out;
    out.reserve(32 + bgpSessions.size() * kBytesPerSession);
    out += "{\"bgpSessions\":[";
    bool first = true;
    for (const auto& session : bgpSessions) {
        out += first ? "{\"ipAddress\":" : ",{\"ipAddress\":";
        first = false;
        common::appendJsonString(out, session.ipAddress);
        out += ",\"state\":";
        common::appendJsonString(out, toWire(session.state));
        out += ",\"since\":";
        appendInteger(out, session.since);
        out += session.hasReset ? ",\"hasReset\":true}" : ",\"hasReset\":false}";
    }
    out += "]}";
    return out;
}

std::string CheckInRequest::toString() const {
    std::string text = "CheckInRequest(bgpSessions=[";
    for (std::size_t i = 0; i < bgpSessions.size(); ++i) {
        text += (i > 0 ? ", " : "") + bgpSessions[i].toString();
    }
    return text + "])";
}

}  // namespace halyard::controller
