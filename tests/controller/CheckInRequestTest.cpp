/*
 * Pins the JSON body of a check-in request byte by byte, first against literals and then against
 * nlohmann's dump of an equal document. toJson() must match libraryDump() in member order,
 * spacing, escaping and number text, because strings are compared and not parsed values. The last
 * test covers equality and toString(), which spells states differently from the JSON.
 */
#include "controller/CheckInRequest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace halyard::controller {

TEST(CheckInRequestTest, WritesCompactJsonWithAllFourSessionMembers) {
    CheckInRequest request{{
        BgpSessionPayload{"192.0.2.10", BgpSessionState::ESTABLISHED, 1717171717, true},
        BgpSessionPayload{"2001:db8::1", BgpSessionState::OPEN_SENT, 0, false},
    }};
    EXPECT_EQ(request.toJson(),
              R"({"bgpSessions":[{"ipAddress":"192.0.2.10","state":"Established","since":1717171717,"hasReset":true},)"
              R"({"ipAddress":"2001:db8::1","state":"OpenSent","since":0,"hasReset":false}]})");
}

TEST(CheckInRequestTest, NoSessionsIsAnEmptyArray) {
    EXPECT_EQ(CheckInRequest{}.toJson(), R"({"bgpSessions":[]})");
}

TEST(CheckInRequestTest, EscapesTextAndReplacesBytesThatAreNotUtf8) {
    // The byte 0xFF can never occur in UTF-8, so it comes out as U+FFFD, the three bytes EF BF BD;
    // the quote and the backslash get a backslash each.
    CheckInRequest request{{BgpSessionPayload{"a\"b\\\xff", BgpSessionState::UNKNOWN, -1, false}}};
    EXPECT_EQ(request.toJson(),
              "{\"bgpSessions\":[{\"ipAddress\":\"a\\\"b\\\\\xEF\xBF\xBD\",\"state\":\"Unknown\",\"since\":-1,"
              "\"hasReset\":false}]}");
}

namespace {

// The document as the library writes it from a tree: the form the controller has always read.
std::string libraryDump(const CheckInRequest& request) {
    // ordered_json keeps insertion order; the plain json type would sort the keys and put hasReset
    // first.
    auto sessions = nlohmann::ordered_json::array();
    for (const auto& session : request.bgpSessions) {
        nlohmann::ordered_json item;
        item["ipAddress"] = session.ipAddress;
        item["state"] = std::string(toWire(session.state));
        item["since"] = session.since;
        item["hasReset"] = session.hasReset;
        sessions.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["bgpSessions"] = std::move(sessions);
    // Indent -1 means one line without spaces, false leaves non-ASCII text unescaped, and replace
    // substitutes U+FFFD where the default handler would throw on bad UTF-8.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

TEST(CheckInRequestTest, WritesTheSameBytesAsTheLibrarysDumpOfTheDocument) {
    // Covers no sessions, an empty address, both 64-bit limits, control characters, a two-byte
    // character and a UTF-8 sequence cut after two of its three bytes.
    const std::vector<CheckInRequest> requests = {
        {},
        {{BgpSessionPayload{"", BgpSessionState::UNKNOWN, 0, false}}},
        {{BgpSessionPayload{"192.0.2.1", BgpSessionState::ACTIVE, std::numeric_limits<std::int64_t>::min(), true},
          BgpSessionPayload{"fe80::1%eth0", BgpSessionState::CONNECT, std::numeric_limits<std::int64_t>::max(), false},
          BgpSessionPayload{"\t\"\x1f\x7f\xC3\xA9", BgpSessionState::OPEN_CONFIRM, 1, true},
          BgpSessionPayload{"\xE2\x82", BgpSessionState::DOWN, -5, false},
          BgpSessionPayload{"host.example", BgpSessionState::IDLE, 1717171717123, true}}},
    };
    for (const auto& request : requests) {
        EXPECT_EQ(request.toJson(), libraryDump(request)) << request.toString();
    }
}

TEST(CheckInRequestTest, ValueEqualityAndTextForm) {
    BgpSessionPayload session{"192.0.2.10", BgpSessionState::IDLE, 5};
    CheckInRequest a{{session}};
    // withHasReset() leaves session itself unchanged, as the comparison of a with a fresh request
    // from it shows.
    CheckInRequest b{{session.withHasReset(true)}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, CheckInRequest{{session}});
    EXPECT_EQ(b.toString(),
              "CheckInRequest(bgpSessions=[BgpSessionPayload(ipAddress=192.0.2.10, state=IDLE, since=5, "
              "hasReset=true)])");
}

}  // namespace halyard::controller
