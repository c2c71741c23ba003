#include "controller/CheckInResponse.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/Errors.hpp"
#include "common/JsonText.hpp"
#include "controller/CheckInResponseReader.hpp"
#include "controller/JsonReading.hpp"

namespace halyard::controller {

namespace {

using nlohmann::json;

// Pass member names and reasons only, never the value read, because the text ends up in the
// exception message. Being noreturn, it lets readInteger end with a call to it instead of a
// return.
[[noreturn]] void reject(const std::string& detail) {
    throw common::InvalidArgumentError("Invalid check-in response: " + detail);
}

// The member, or nullptr when it is absent or null: the tables treat both alike.
const json* member(const json& object, const char* name) {
    // The pointer returned refers into the parsed document and is valid only while that document
    // lives unchanged.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::int64_t readInteger(const json& object, const char* name, const std::string& where) {
    const json* value = member(object, name);
    if (!value) {
        return 0;
    }
    // The library's is_number_integer() is also true for unsigned values, hence the second test.
    // The parser stores -5 as signed and 42 as unsigned, so only negative numbers normally take
    // this branch.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        auto unsignedValue = value->get<std::uint64_t>();
        // 9223372036854775808 is one above the signed maximum and still fits the unsigned type;
        // without this test the cast would turn it into a negative id.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            reject(where + name + " is outside the signed 64-bit range");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_float()) {
        // Doubles hold every whole number up to 2^53 exactly; beyond that the text had digits
        // the parser already lost.
        constexpr double kExactLimit = 9007199254740992.0;
        // 4.2e1 arrives as 42.0 and passes, while 4.5 truncates to 4 and is refused. An integer
        // too large even for 64 unsigned bits also arrives here as a double and fails the limit
        // below.
        double number = value->get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) {
            reject(where + name + " is not a whole number");
        }
        if (std::fabs(number) > kExactLimit) {
            reject(where + name + " is outside the signed 64-bit range");
        }
        return static_cast<std::int64_t>(number);
    }
    reject(where + name + " is not a number");
}

bool readBoolean(const json& object, const char* name, const std::string& where) {
    const json* value = member(object, name);
    if (!value) {
        return false;
    }
    if (!value->is_boolean()) {
        reject(where + name + " is not a boolean");
    }
    return value->get<bool>();
}

std::optional<std::string> readOptionalText(const json& object, const char* name, const std::string& where) {
    const json* value = member(object, name);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        reject(where + name + " is not a string");
    }
    return value->get<std::string>();
}

// Absent and null are refused alike, but an empty string counts as present and is returned as it
// is.
std::string readRequiredText(const json& object, const char* name, const std::string& where) {
    auto text = readOptionalText(object, name, where);
    if (!text) {
        reject(where + name + " is missing");
    }
    return *text;
}

// Returns a reference into the document, so the document must outlive its use.
const json& requiredObject(const json& object, const char* name) {
    const json* value = member(object, name);
    if (!value) {
        reject(std::string(name) + " is missing");
    }
    if (!value->is_object()) {
        reject(std::string(name) + " is not an object");
    }
    return *value;
}

AgentResponse readAgent(const json& object) {
    const std::string where = "agent.";
    // The values are positional and must follow the field order of AgentResponse.
    return AgentResponse{readInteger(object, "id", where), readBoolean(object, "isEnabled", where),
                         readOptionalText(object, "privateIpAddress", where)};
}

CollectorResponse readCollector(const json& object) {
    const std::string where = "collector.";
    CollectorResponse collector;
    collector.id = readInteger(object, "id", where);
    collector.asn = readInteger(object, "asn", where);
    collector.peeringIpV4 = readRequiredText(object, "peeringIpV4", where);
    collector.peeringIpV6 = readRequiredText(object, "peeringIpV6", where);
    collector.isEnabled = readBoolean(object, "isEnabled", where);
    return collector;
}

MonitorResponse readMonitor(const json& object, const std::string& where) {
    MonitorResponse monitor;
    monitor.id = readInteger(object, "id", where);
    monitor.asn = readInteger(object, "asn", where);
    monitor.ipAddress = readRequiredText(object, "ipAddress", where);
    monitor.password = readOptionalText(object, "password", where);
    monitor.isEnabled = readBoolean(object, "isEnabled", where);
    // Without a stage the monitor keeps the default its type sets; the conversion runs only on
    // text that is present.
    if (auto stage = readOptionalText(object, "lifecycleStage", where)) {
        monitor.lifecycleStage = monitorLifecycleStageFrom(*stage);
    }
    return monitor;
}

std::vector<std::optional<MonitorResponse>> readMonitors(const json& document) {
    std::vector<std::optional<MonitorResponse>> monitors;
    // Looked up directly rather than through member(), because here absent and null differ: no
    // "monitors" gives an empty list, a null one is refused.
    auto it = document.find("monitors");
    if (it == document.end()) {
        return monitors;
    }
    if (it->is_null()) {
        reject("monitors is null");
    }
    if (!it->is_array()) {
        reject("monitors is not an array");
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
        const json& element = (*it)[i];
        std::string where = "monitors[" + std::to_string(i) + "].";
        if (element.is_null()) {
            // Keeps the entry's place, so later monitors stay at their positions in the answer.
            monitors.emplace_back(std::nullopt);
        } else if (element.is_object()) {
            monitors.emplace_back(readMonitor(element, where));
        } else {
            reject("monitors[" + std::to_string(i) + "] is not an object");
        }
    }
    return monitors;
}

}  // namespace

CheckInResponse detail::readCheckInResponseTree(std::string_view body) {
    // Neither reaches the parser, which would take a NUL for the end of the answer and build a
    // tree some forty times the size of an answer of nested brackets, cycle after cycle.
    if (const auto refusal = common::unparsableJsonDetail(body)) {
        reject(std::string(*refusal));
    }
    json document;
    try {
        document = json::parse(body);
    } catch (const json::exception& error) {
        // Syntax errors, and numbers beyond any double, which the parser reports as out of range.
        reject("invalid JSON: " + describeParseError(error));
    }
    if (!document.is_object()) {
        reject("expected a JSON object");
    }
    CheckInResponse response;
    response.agent = readAgent(requiredObject(document, "agent"));
    response.collector = readCollector(requiredObject(document, "collector"));
    response.monitors = readMonitors(document);
    return response;
}

CheckInResponse CheckInResponse::fromJson(std::string_view body) {
    // An empty result is no verdict on the body: the tree reader starts again from the full text
    // and either reads it or throws the error that names the fault.
    if (auto response = detail::readCheckInResponseDirectly(body)) {
        return std::move(*response);
    }
    return detail::readCheckInResponseTree(body);
}

std::string CheckInResponse::toString() const {
    std::string text =
        "CheckInResponse(agent=" + agent.toString() + ", collector=" + collector.toString() + ", monitors=[";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // An empty entry prints as null, so the text shows as many monitors as the answer held.
        text += (i > 0 ? ", " : "") + (monitors[i] ? monitors[i]->toString() : std::string("null"));
    }
    return text + "])";
}

}  // namespace halyard::controller
