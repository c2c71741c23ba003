#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/JsonRecordStore.hpp"
#include "state/MonitorBgpSessionReset.hpp"

namespace halyard::state {

// The store of "monitor-bgp-session-reset-state.json" in the state directory: where each
// monitor's session reset workflow stands, across cycles and restarts. Every mutation reads the
// whole file, applies one change and writes the whole file back; nothing is kept in memory and
// nothing is logged. Invalid content and refused arguments raise IllegalStateError "Invalid
// monitor BGP session reset state: " + detail; I/O failures raise IoError. An invalid file makes
// every reading operation fail without writing, until writeResets replaces it.
//
// While the records are held (one refresh cycle), the first successful read is kept in memory
// and answers every later read, and each successful write replaces it by what the file now
// holds, so that a cycle reads the file once. A failed read is not kept, and a failed write drops
// what was held: the file may then hold either content, and the next read goes to the file.
class MonitorBgpSessionResetState {
public:
    // The file's name in the state directory.
    static constexpr std::string_view kFileName = "monitor-bgp-session-reset-state.json";

    using Resets = common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionReset>;

    // One restart about to be started, for markRestartsInProgress.
    struct RestartInProgress {
        std::int64_t monitorId = 0;
        std::optional<std::string> ipAddress;
        std::optional<std::int64_t> since;
    };

    explicit MonitorBgpSessionResetState(const config::CollectorConfigurationProperties& properties);

    // Keeps the records read and written from now on until releaseRecords().
    void holdRecords();
    void releaseRecords();

    // The records as readResets() gives them, without a copy; from memory while they are held.
    std::shared_ptr<const Resets> records() const;

    // The records by monitor id, in the order the ids first appear in the file (a later record of
    // an id replaces the earlier one in its place); empty when the file is missing. Every `since`
    // read goes through the epoch-seconds rule.
    common::InsertionOrderedMap<std::int64_t, MonitorBgpSessionReset> readResets() const;

    // Writes `resets` as the whole file, sorted by id; the records are not checked.
    void writeResets(const std::vector<MonitorBgpSessionReset>& resets);

    // Every positive id of `monitorIds` gets a fresh RESTART_PENDING record (no address, no
    // `since`), whatever record it had. Without positive ids nothing is read or written.
    void markRestartPending(const std::vector<std::int64_t>& monitorIds, std::int64_t stateUpdatedAtMillis);

    // The monitor's record becomes RESTART_IN_PROGRESS with `ipAddress` and `since` (epoch seconds,
    // after the epoch-seconds rule). An id below 1 does nothing; a missing or blank address is
    // refused before the file is read.
    void markRestartInProgress(std::int64_t monitorId, const std::optional<std::string>& ipAddress,
                               std::optional<std::int64_t> since, std::int64_t stateUpdatedAtMillis);

    // The monitor's existing record becomes RESTART_COMPLETED, keeping its address and `since`.
    // An id below 1 does nothing; a missing record or one without an address is refused.
    void markRestartCompleted(std::int64_t monitorId, std::int64_t stateUpdatedAtMillis);

    // markRestartInProgress for every entry, with one write: a missing or blank address in any
    // entry refuses them all before the file is read; entries with an id below 1 are left out.
    void markRestartsInProgress(const std::vector<RestartInProgress>& restarts, std::int64_t stateUpdatedAtMillis);

    // The outcome of restarts, with one write: each of `completedIds` as markRestartCompleted
    // makes it, each of `failedIds` RESTART_PENDING again as markRestartPending makes it. A
    // completed id that markRestartCompleted would refuse is left as it is, and its error is
    // returned with it; every other change is written. A failed read or write raises, and
    // nothing is changed.
    std::vector<std::pair<std::int64_t, std::exception_ptr>> markRestartsFinished(
        const std::vector<std::int64_t>& completedIds, const std::vector<std::int64_t>& failedIds,
        std::int64_t stateUpdatedAtMillis);

    // Removes the records of the positive ids and rewrites the file, even when none was there.
    // Without positive ids nothing is read or written.
    void clear(const std::vector<std::int64_t>& monitorIds);

private:
    // One element: "monitorId", "state", "stateUpdatedAtMillis", then "ipAddress" and "since"
    // only when present; sorted by id.
    struct Codec {
        using Record = MonitorBgpSessionReset;
        using Key = std::int64_t;
        static constexpr std::string_view kFileName = MonitorBgpSessionResetState::kFileName;
        static constexpr std::string_view kErrorPrefix = "Invalid monitor BGP session reset state: ";

        static Key keyOf(const Record& reset) { return reset.monitorId; }
        static bool writtenBefore(const Record& left, const Record& right) { return left.monitorId < right.monitorId; }
        template <typename Json>
        static Record parse(const StateRecordFields<Json>& fields);
        static void encode(const Record& reset, FlatJsonObject& element);
    };

    static std::vector<std::int64_t> normalize(const std::vector<std::int64_t>& monitorIds);
    // The records of `current` whose id is not in `ids`, in their order.
    static std::vector<MonitorBgpSessionReset> without(const Resets& current,
                                                       const std::unordered_set<std::int64_t>& ids);

    JsonRecordStore<Codec> store_;
};

}  // namespace halyard::state
