#include "controller/CheckInRequest.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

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
    CheckInRequest request{{BgpSessionPayload{"a\"b\\\xff", BgpSessionState::UNKNOWN, -1, false}}};
    EXPECT_EQ(request.toJson(),
              "{\"bgpSessions\":[{\"ipAddress\":\"a\\\"b\\\\\xEF\xBF\xBD\",\"state\":\"Unknown\",\"since\":-1,"
              "\"hasReset\":false}]}");
}

TEST(CheckInRequestTest, ValueEqualityHashingAndTextForm) {
    BgpSessionPayload session{"192.0.2.10", BgpSessionState::IDLE, 5};
    CheckInRequest a{{session}};
    CheckInRequest b{{session.withHasReset(true)}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, CheckInRequest{{session}});
    std::unordered_set<CheckInRequest> set{a, b, CheckInRequest{{session}}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(b.toString(),
              "CheckInRequest(bgpSessions=[BgpSessionPayload(ipAddress=192.0.2.10, state=IDLE, since=5, "
              "hasReset=true)])");
}

}  // namespace halyard::controller
