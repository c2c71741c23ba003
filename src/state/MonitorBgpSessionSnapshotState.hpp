#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/JsonRecordStore.hpp"
#include "state/MonitorBgpSessionSnapshot.hpp"

namespace halyard::state {

// The store of "monitor-bgp-session-snapshot.json" in the state directory: each enabled
// monitor's session as last observed, which the next cycle compares with the live sessions to
// tell which were reset. Keeps nothing in memory and logs nothing. Invalid content raises
// IllegalStateError "Invalid monitor BGP session snapshot: " + detail (only readSnapshots does);
// I/O failures raise IoError.
//
// While the records are held (one refresh cycle), the first successful read is kept in memory
// and answers every later read, and each successful write replaces it by what the file now
// holds. A failed read is not kept, and a failed write drops what was held, so that the next read
// goes to the file.
class MonitorBgpSessionSnapshotState {
public:
    // The file's name in the state directory.
    static constexpr std::string_view kFileName = "monitor-bgp-session-snapshot.json";

    using Snapshots = common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionSnapshot>;

    explicit MonitorBgpSessionSnapshotState(const config::CollectorConfigurationProperties& properties);

    // Keeps the records read and written from now on until releaseRecords().
    void holdRecords();
    void releaseRecords();

    // The records as readSnapshots() gives them, without a copy; from memory while they are held.
    std::shared_ptr<const Snapshots> records() const;

    // The records by monitor id, in the order the ids first appear in the file (a later record of
    // an id replaces the earlier one in its place); empty when the file is missing. Ids and
    // `since` of any sign are accepted; every `since` goes through the epoch-seconds rule.
    common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionSnapshot> readSnapshots() const;

    // Writes `snapshots` as the whole file, sorted by id; nothing is read first and the records are
    // not checked.
    void writeSnapshots(const std::vector<MonitorBgpSessionSnapshot>& snapshots);

    // Writes the empty array, whatever the file held (missing and invalid files included).
    void clearSnapshots();

private:
    // One element: "monitorId", "ipAddress" and "since", always all three; sorted by id.
    struct Codec {
        using Record = MonitorBgpSessionSnapshot;
        using Key = std::int64_t;
        static constexpr std::string_view kFileName = MonitorBgpSessionSnapshotState::kFileName;
        static constexpr std::string_view kErrorPrefix = "Invalid monitor BGP session snapshot: ";

        static Key keyOf(const Record& snapshot) { return snapshot.monitorId; }
        static bool writtenBefore(const Record& left, const Record& right) { return left.monitorId < right.monitorId; }
        template <typename Json>
        static Record parse(const StateRecordFields<Json>& fields);
        static void encode(const Record& snapshot, FlatJsonObject& element);
    };

    JsonRecordStore<Codec> store_;
};

}  // namespace halyard::state
