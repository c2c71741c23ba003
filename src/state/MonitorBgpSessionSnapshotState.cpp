/*
 * Reads and writes the last observed sessions as one JSON array with an object per record. Reads
 * go through held_, which is given readFile as its way to the file; there parseSnapshot checks an
 * element before it enters the map. Writes sort a copy, serialize it and hand held_ both the file
 * write and asRead, which rebuilds in memory what reading that file would return.
 */
#include "state/MonitorBgpSessionSnapshotState.hpp"

#include <algorithm>

#include "common/Errors.hpp"
#include "common/Text.hpp"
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

void MonitorBgpSessionSnapshotState::holdRecords() const {
    held_.hold();
}

void MonitorBgpSessionSnapshotState::releaseRecords() const {
    held_.release();
}

std::shared_ptr<const MonitorBgpSessionSnapshotState::Snapshots> MonitorBgpSessionSnapshotState::records() const {
    return held_.get([this] { return readFile(); });
}

MonitorBgpSessionSnapshotState::Snapshots MonitorBgpSessionSnapshotState::readSnapshots() const {
    return *records();
}

// Has to stay in step with readFile and parseSnapshot: a check or conversion added there needs its
// counterpart here, or held records would differ from those read from the file.
std::shared_ptr<const MonitorBgpSessionSnapshotState::Snapshots> MonitorBgpSessionSnapshotState::asRead(
    const std::vector<MonitorBgpSessionSnapshot>& sortedSnapshots) {
    auto snapshots = std::make_shared<Snapshots>();
    for (const auto& snapshot : sortedSnapshots) {
        // The one check of parseSnapshot that a record built in memory can fail.
        if (common::isBlank(snapshot.ipAddress)) {
            return nullptr;
        }
        // serialize writes `since` unconverted and parseSnapshot converts it on reading, so the
        // conversion is repeated here.
        snapshots->put(snapshot.monitorId, {snapshot.monitorId, snapshot.ipAddress, toEpochSeconds(snapshot.since)});
    }
    return snapshots;
}

MonitorBgpSessionSnapshotState::Snapshots MonitorBgpSessionSnapshotState::readFile() const {
    Snapshots snapshots;
    const auto text = readUtf8FileIfExists(snapshotPath(), kStateFileMaxBytes);
    if (!text) {
        return snapshots;
    }
    const auto root = parseStateFileArray(*text, kErrorPrefix);
    std::size_t index = 0;
    for (const auto& node : root) {
        // The increment comes first, so elements are numbered from 1 in error messages' index
        // argument.
        auto snapshot = parseSnapshot(node, ++index);
        // Moving the record leaves its integer id unchanged, so the key is right whichever
        // argument is evaluated first.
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
    // Fields are checked in this order, so a record with several bad fields is reported for the
    // first of them only.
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
        // invalidSnapshot always throws, so the dereference below is reached only with a value.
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
    auto sorted = snapshots;
    // Stability matters for duplicate ids, because the last record of an id wins on reading.
    // Records 7 (old), 3, 7 (new) are written as 3, 7 (old), 7 (new), and the new one is what a
    // read returns.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& left, const auto& right) { return left.monitorId < right.monitorId; });
    // Both callables refer to the local `sorted`, so they must have run by the time this method
    // returns.
    held_.write([&] { writeStateFileAtomically(snapshotPath(), serialize(sorted)); }, [&] { return asRead(sorted); });
}

void MonitorBgpSessionSnapshotState::clearSnapshots() const {
    // Goes through writeSnapshots so that held records follow the file and become empty too.
    writeSnapshots({});
}

std::string MonitorBgpSessionSnapshotState::serialize(
    const std::vector<MonitorBgpSessionSnapshot>& sortedSnapshots) const {
    auto root = nlohmann::ordered_json::array();
    root.get_ref<nlohmann::ordered_json::array_t&>().reserve(sortedSnapshots.size());
    for (const auto& snapshot : sortedSnapshots) {
        nlohmann::ordered_json object(nlohmann::ordered_json::value_t::object);
        object.get_ref<nlohmann::ordered_json::object_t&>().reserve(3);
        // ordered_json keeps insertion order, so these assignments fix the order of the fields in
        // the file.
        object["monitorId"] = snapshot.monitorId;
        object["ipAddress"] = snapshot.ipAddress;
        object["since"] = snapshot.since;
        root.push_back(std::move(object));
    }
    return writeStateFileJson(root);
}

}  // namespace halyard::state
