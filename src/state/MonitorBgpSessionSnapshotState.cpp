/*
 * Translates session snapshots to and from flat JSON records and leaves the file work and the
 * holding of records to the store. Reads go through records() and writes through writeSnapshots(),
 * so clearing is simply a write of no records.
 */
#include "state/MonitorBgpSessionSnapshotState.hpp"

namespace halyard::state {

template <typename Json>
MonitorBgpSessionSnapshot MonitorBgpSessionSnapshotState::Codec::parse(const StateRecordFields<Json>& fields) {
    MonitorBgpSessionSnapshot snapshot;
    snapshot.monitorId = fields.integer("monitorId");
    snapshot.ipAddress = fields.text("ipAddress");
    // Values of 2^32 or more are taken as milliseconds and divided by 1000: 1700000000000 becomes
    // 1700000000, while 1700000000 stays. encode() writes the number unconverted.
    snapshot.since = toEpochSeconds(fields.integer("since"));
    return snapshot;
}

void MonitorBgpSessionSnapshotState::Codec::encode(const Record& snapshot, FlatJsonObject& element) {
    element.add("monitorId", FlatJsonValue::integer(snapshot.monitorId));
    element.add("ipAddress", FlatJsonValue::text(snapshot.ipAddress));
    element.add("since", FlatJsonValue::integer(snapshot.since));
}

MonitorBgpSessionSnapshotState::MonitorBgpSessionSnapshotState(
    const config::CollectorConfigurationProperties& properties)
    : store_(properties) {}

void MonitorBgpSessionSnapshotState::holdRecords() {
    store_.hold();
}

void MonitorBgpSessionSnapshotState::releaseRecords() {
    store_.release();
}

std::shared_ptr<const MonitorBgpSessionSnapshotState::Snapshots> MonitorBgpSessionSnapshotState::records() const {
    return store_.records();
}

MonitorBgpSessionSnapshotState::Snapshots MonitorBgpSessionSnapshotState::readSnapshots() const {
    // Copies the map, so the result is the caller's own to change.
    return *records();
}

void MonitorBgpSessionSnapshotState::writeSnapshots(const std::vector<MonitorBgpSessionSnapshot>& snapshots) {
    store_.write(snapshots);
}

void MonitorBgpSessionSnapshotState::clearSnapshots() {
    writeSnapshots({});
}

}  // namespace halyard::state
