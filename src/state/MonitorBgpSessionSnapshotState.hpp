#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/HeldRecords.hpp"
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
    void holdRecords() const;
    void releaseRecords() const;

    // The records as readSnapshots() gives them, without a copy; from memory while they are held.
    std::shared_ptr<const Snapshots> records() const;

    // The records by monitor id, in the order the ids first appear in the file (a later record of
    // an id replaces the earlier one in its place); empty when the file is missing. Ids and
    // `since` of any sign are accepted; every `since` goes through the epoch-seconds rule.
    common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionSnapshot> readSnapshots() const;

    // Writes `snapshots` as the whole file, sorted by id; nothing is read first and the records are
    // not checked.
    void writeSnapshots(const std::vector<MonitorBgpSessionSnapshot>& snapshots) const;

    // Writes the empty array, whatever the file held (missing and invalid files included).
    void clearSnapshots() const;

private:
    std::filesystem::path snapshotPath() const;
    MonitorBgpSessionSnapshot parseSnapshot(const nlohmann::json& node, std::size_t index) const;
    std::int64_t longField(const nlohmann::json& node, const std::string& fieldName, std::size_t index) const;
    std::string textField(const nlohmann::json& node, const std::string& fieldName, std::size_t index) const;
    [[noreturn]] void invalidSnapshot(const std::string& detail) const;
    std::string serialize(const std::vector<MonitorBgpSessionSnapshot>& sortedSnapshots) const;
    Snapshots readFile() const;
    // What a read of the file written from these records gives; nothing when that read would fail.
    static std::shared_ptr<const Snapshots> asRead(const std::vector<MonitorBgpSessionSnapshot>& sortedSnapshots);

    const config::CollectorConfigurationProperties& properties_;
    mutable HeldRecords<Snapshots> held_;
};

}  // namespace halyard::state
