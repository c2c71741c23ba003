#include "controller/CheckInRequest.hpp"

#include <nlohmann/json.hpp>

namespace halyard::controller {

std::string CheckInRequest::toJson() const {
    // ordered_json keeps the members in the order written; the plain tree would sort them.
    auto sessions = nlohmann::ordered_json::array();
    for (const auto& session : bgpSessions) {
        nlohmann::ordered_json item;
        item["ipAddress"] = session.ipAddress;
        item["state"] = std::string(toWire(session.state));
        item["since"] = session.since;
        item["hasReset"] = session.hasReset;
        sessions.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["bgpSessions"] = std::move(sessions);
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CheckInRequest::toString() const {
    std::string text = "CheckInRequest(bgpSessions=[";
    for (std::size_t i = 0; i < bgpSessions.size(); ++i) {
        text += (i > 0 ? ", " : "") + bgpSessions[i].toString();
    }
    return text + "])";
}

}  // namespace halyard::controller
