// The answer of the check-in call, and its reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/AgentResponse.hpp"
#include "controller/CollectorResponse.hpp"
#include "controller/MonitorResponse.hpp"

namespace halyard::controller {

struct CheckInResponse {
    AgentResponse agent;
    CollectorResponse collector;
    // In answer order. A null element of the answer's array is kept as an empty entry here, so
    // the mapping can refuse it instead of the reader silently dropping a monitor.
    std::vector<std::optional<MonitorResponse>> monitors;

    bool operator==(const CheckInResponse&) const = default;
    std::string toString() const;

    // Reads the answer body. Throws common::InvalidArgumentError, whose message names the
    // offending member but never its value, when the answer cannot be read:
    // - text that holds a NUL ("invalid JSON: the text holds a NUL character") or nests arrays and
    //   objects deeper than common::kMaxJsonNestingDepth ("nested deeper than 64 levels"), both
    //   refused before the text is parsed;
    // - not JSON, not an object; "agent" or "collector" absent, null or not an object; "monitors"
    //   null or not an array, or an element that is neither an object nor null; a collector's
    //   "peeringIpV4"/"peeringIpV6" or a monitor's "ipAddress" absent or null.
    // - a member of the wrong JSON type. Integer members ("id", "asn") take a JSON number that
    //   denotes a whole number exactly and lies in the signed 64-bit range: 42, 42.0 and 4.2e1
    //   all read as 42. A fraction (4.5), an integer beyond the 64-bit range, a float too large
    //   to be exact (beyond 2^53) and a number written as a JSON string ("42") are refused:
    //   truncating or guessing would address another monitor or AS. Boolean members take only
    //   true and false, text members only JSON strings.
    // Absent or null members otherwise take their defaults (0, false, no value); unknown
    // members are ignored at every level; "lifecycleStage" goes through monitorLifecycleStageFrom.
    static CheckInResponse fromJson(std::string_view body);
};

}  // namespace halyard::controller
