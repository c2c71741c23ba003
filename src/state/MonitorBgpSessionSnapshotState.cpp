#include "state/MonitorBgpSessionSnapshotState.hpp"

#include <algorithm>

#include "common/Errors.hpp"
#include "state/AtomicStateFileWriter.hpp"
#include "state/FileOperations.hpp"
#include "state/StateFileJson.hpp"

namespace halyard::state {

namespace {
constexpr std::string_view kErrorPrefix = "Invalid monitor BGP session snapshot: ";
}  // namespace

MonitorBgpSessionSnapshotState::MonitorBgpSessionSnapshotState(
    const config::CollectorConfigurationProperties& properties)
    : properties_(properties) {}

std::filesystem::path MonitorBgpSessionSnapshotState::snapshotPath() const {
    return std::filesystem::path(properties_.files.stateDir) / kFileName;
}

void MonitorBgpSessionSnapshotState::invalidSnapshot(const std::string& detail) const {
    throw common::IllegalStateError(std::string(kErrorPrefix) + detail);
}

common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionSnapshot> MonitorBgpSessionSnapshotState::readSnapshots()
    const {
    common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionSnapshot> snapshots;
    const auto text = readUtf8FileIfExists(snapshotPath(), kStateFileMaxBytes);
    if (!text) {
        return snapshots;
    }
    const auto root = parseStateFileArray(*text, kErrorPrefix);
    std::size_t index = 0;
    for (const auto& node : root) {
        auto snapshot = parseSnapshot(node, ++index);
        snapshots.put(snapshot.monitorId, std::move(snapshot));
    }
    return snapshots;
}

MonitorBgpSessionSnapshot MonitorBgpSessionSnapshotState::parseSnapshot(const nlohmann::json& node,
                                                                        std::size_t index) const {
    if (!node.is_object()) {
        invalidSnapshot("expected object" + atIndex(index));
    }
    MonitorBgpSessionSnapshot snapshot;
    snapshot.monitorId = longField(node, "monitorId", index);
    snapshot.ipAddress = textField(node, "ipAddress", index);
    snapshot.since = toEpochSeconds(longField(node, "since", index));
    return snapshot;
}

std::int64_t MonitorBgpSessionSnapshotState::longField(const nlohmann::json& node, const std::string& fieldName,
                                                       std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end()) {
        invalidSnapshot("missing " + fieldName + atIndex(index));
    }
    const auto value = integerValue(*member);
    if (!value) {
        invalidSnapshot("expected numeric " + fieldName + atIndex(index));
    }
    return *value;
}

std::string MonitorBgpSessionSnapshotState::textField(const nlohmann::json& node, const std::string& fieldName,
                                                      std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end()) {
        invalidSnapshot("missing " + fieldName + atIndex(index));
    }
    auto text = nonBlankTextValue(*member);
    if (!text) {
        invalidSnapshot("expected non-empty string " + fieldName + atIndex(index));
    }
    return *text;
}

void MonitorBgpSessionSnapshotState::writeSnapshots(const std::vector<MonitorBgpSessionSnapshot>& snapshots) const {
    writeStateFileAtomically(snapshotPath(), serialize(snapshots));
}

void MonitorBgpSessionSnapshotState::clearSnapshots() const {
    writeSnapshots({});
}

std::string MonitorBgpSessionSnapshotState::serialize(std::vector<MonitorBgpSessionSnapshot> snapshots) const {
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const auto& left, const auto& right) { return left.monitorId < right.monitorId; });
    auto root = nlohmann::ordered_json::array();
    root.get_ref<nlohmann::ordered_json::array_t&>().reserve(snapshots.size());
    for (const auto& snapshot : snapshots) {
        nlohmann::ordered_json object(nlohmann::ordered_json::value_t::object);
        object.get_ref<nlohmann::ordered_json::object_t&>().reserve(3);
        object["monitorId"] = snapshot.monitorId;
        object["ipAddress"] = snapshot.ipAddress;
        object["since"] = snapshot.since;
        root.push_back(std::move(object));
    }
    return writeStateFileJson(root);
}

}  // namespace halyard::state
