/*
 * Keeps the reset workflow record of each monitor by rewriting the whole state file for every
 * change. A change takes the current records, copies those to keep, adds or alters the ones
 * concerned and passes the list to writeResets, where the store sorts it by id, so the order of
 * appending does not matter. Codec translates single records and holds the rules a file must meet
 * to be read. No lock is taken between the read and the write, so two changes must not overlap, or
 * the later write loses the earlier change.
 */
#include "state/MonitorBgpSessionResetState.hpp"

#include "common/Text.hpp"

namespace halyard::state {

namespace {
using WorkflowState = MonitorBgpSessionResetWorkflowState;

bool hasAddress(const MonitorBgpSessionReset& reset) {
    return reset.ipAddress && !common::isBlank(*reset.ipAddress);
}
}  // namespace

// The store's reads and writes instantiate this template, so the code that calls them has to stay
// in this file with the definition. One refused element makes the whole read fail, and the order
// of the checks decides which error is reported when several apply.
template <typename Json>
MonitorBgpSessionReset MonitorBgpSessionResetState::Codec::parse(const StateRecordFields<Json>& fields) {
    MonitorBgpSessionReset reset;
    reset.monitorId = fields.integer("monitorId");
    if (reset.monitorId < 1) {
        fields.invalid("expected positive monitorId");
    }
    const auto state = monitorBgpSessionResetWorkflowStateFromName(fields.text("state"));
    if (!state) {
        fields.invalid("unknown state");
    }
    reset.state = *state;
    reset.ipAddress = fields.nullableText("ipAddress");
    reset.since = fields.nullableInteger("since");
    reset.stateUpdatedAtMillis = fields.integer("stateUpdatedAtMillis");
    // A pending restart has nothing observed yet, so either field marks the record as
    // inconsistent; JSON null counts as absent.
    if (reset.state == WorkflowState::RESTART_PENDING && (reset.ipAddress || reset.since)) {
        fields.invalid("restart pending must not include observation fields");
    }
    if (reset.state != WorkflowState::RESTART_PENDING && !reset.ipAddress) {
        fields.invalid(std::string(toName(reset.state)) + " requires ipAddress");
    }
    if (reset.stateUpdatedAtMillis < 1) {
        fields.invalid("expected positive stateUpdatedAtMillis");
    }
    // The conversion applies on reading as well, so a value in the file that did not come through
    // the mark methods follows the same rule.
    if (reset.since) {
        reset.since = toEpochSeconds(*reset.since);
    }
    return reset;
}

// Absent fields are left out rather than written as null, so a pending record has just the first
// three members. The order of the calls is the order of the members in the file.
void MonitorBgpSessionResetState::Codec::encode(const Record& reset, FlatJsonObject& element) {
    element.add("monitorId", FlatJsonValue::integer(reset.monitorId));
    element.add("state", FlatJsonValue::text(toName(reset.state)));
    element.add("stateUpdatedAtMillis", FlatJsonValue::integer(reset.stateUpdatedAtMillis));
    if (reset.ipAddress) {
        element.add("ipAddress", FlatJsonValue::text(*reset.ipAddress));
    }
    if (reset.since) {
        element.add("since", FlatJsonValue::integer(*reset.since));
    }
}

MonitorBgpSessionResetState::MonitorBgpSessionResetState(const config::CollectorConfigurationProperties& properties)
    : store_(properties) {}

// Drops ids below 1 and repeats, keeping the order of first appearance: 3, 0, 3, 5 gives 3, 5. The
// callers rely on this to add at most one record per id.
std::vector<std::int64_t> MonitorBgpSessionResetState::normalize(const std::vector<std::int64_t>& monitorIds) {
    std::vector<std::int64_t> normalized;
    std::unordered_set<std::int64_t> seen;
    for (const auto id : monitorIds) {
        if (id >= 1 && seen.insert(id).second) {
            normalized.push_back(id);
        }
    }
    return normalized;
}

// The records are copied, so callers may pass a map that lives only until the end of the
// statement.
std::vector<MonitorBgpSessionReset> MonitorBgpSessionResetState::without(const Resets& current,
                                                                         const std::unordered_set<std::int64_t>& ids) {
    std::vector<MonitorBgpSessionReset> kept;
    for (const auto& [id, reset] : current) {
        if (!ids.count(id)) {
            kept.push_back(reset);
        }
    }
    return kept;
}

// Anything kept earlier is dropped too, so the first read after this call goes to the file.
void MonitorBgpSessionResetState::holdRecords() {
    store_.hold();
}

void MonitorBgpSessionResetState::releaseRecords() {
    store_.release();
}

std::shared_ptr<const MonitorBgpSessionResetState::Resets> MonitorBgpSessionResetState::records() const {
    return store_.records();
}

MonitorBgpSessionResetState::Resets MonitorBgpSessionResetState::readResets() const {
    return *records();
}

// The store takes its list by value and sorts that copy, so the caller's vector keeps its order.
void MonitorBgpSessionResetState::writeResets(const std::vector<MonitorBgpSessionReset>& resets) {
    store_.write(resets);
}

// Replacing means removing the old record and appending a new one. The time must be at least 1: it
// is not checked here, and parse refuses a smaller one when the file is next read.
void MonitorBgpSessionResetState::markRestartPending(const std::vector<std::int64_t>& monitorIds,
                                                     std::int64_t stateUpdatedAtMillis) {
    const auto ids = normalize(monitorIds);
    if (ids.empty()) {
        return;
    }
    auto resets = without(*records(), {ids.begin(), ids.end()});
    for (const auto id : ids) {
        resets.push_back(MonitorBgpSessionReset{id, WorkflowState::RESTART_PENDING, stateUpdatedAtMillis, std::nullopt,
                                                std::nullopt});
    }
    writeResets(resets);
}

void MonitorBgpSessionResetState::markRestartInProgress(std::int64_t monitorId,
                                                        const std::optional<std::string>& ipAddress,
                                                        std::optional<std::int64_t> since,
                                                        std::int64_t stateUpdatedAtMillis) {
    if (monitorId < 1) {
        return;
    }
    // Without this check the record would be written, and parse would then refuse the whole file.
    // The id is tested first, so an id below 1 returns quietly even without an address.
    if (!ipAddress || common::isBlank(*ipAddress)) {
        store_.invalid("restart in progress requires ipAddress");
    }
    auto resets = without(*records(), {monitorId});
    resets.push_back(MonitorBgpSessionReset{monitorId, WorkflowState::RESTART_IN_PROGRESS, stateUpdatedAtMillis,
                                            ipAddress, since ? std::optional(toEpochSeconds(*since)) : std::nullopt});
    writeResets(resets);
}

void MonitorBgpSessionResetState::markRestartCompleted(std::int64_t monitorId, std::int64_t stateUpdatedAtMillis) {
    if (monitorId < 1) {
        return;
    }
    // This pointer must outlive `current` and `existing`, which refer into the map: when the
    // records are not held, it is the map's only owner.
    const auto records = this->records();
    const auto& current = *records;
    const auto existing = current.find(monitorId);
    if (existing == current.end()) {
        store_.invalid("cannot mark restart completed without existing reset state");
    }
    // A pending record has no address, so a monitor cannot go from pending straight to completed.
    // One already completed passes and just gets the new time.
    if (!hasAddress(existing->second)) {
        store_.invalid("restart completed requires ipAddress");
    }
    auto resets = without(current, {monitorId});
    auto completed = existing->second;
    completed.state = WorkflowState::RESTART_COMPLETED;
    completed.stateUpdatedAtMillis = stateUpdatedAtMillis;
    resets.push_back(std::move(completed));
    writeResets(resets);
}

void MonitorBgpSessionResetState::markRestartsInProgress(const std::vector<RestartInProgress>& restarts,
                                                         std::int64_t stateUpdatedAtMillis) {
    std::unordered_set<std::int64_t> marked;
    std::vector<MonitorBgpSessionReset> inProgress;
    for (const auto& restart : restarts) {
        if (restart.monitorId < 1) {
            continue;
        }
        // The check runs for the whole list before the file is read, so a bad last entry still
        // leaves the file unchanged.
        if (!restart.ipAddress || common::isBlank(*restart.ipAddress)) {
            store_.invalid("restart in progress requires ipAddress");
        }
        marked.insert(restart.monitorId);
        inProgress.push_back(MonitorBgpSessionReset{
            restart.monitorId, WorkflowState::RESTART_IN_PROGRESS, stateUpdatedAtMillis, restart.ipAddress,
            restart.since ? std::optional(toEpochSeconds(*restart.since)) : std::nullopt});
    }
    if (inProgress.empty()) {
        return;
    }
    auto resets = without(*records(), marked);
    // A monitor given twice keeps its last entry, as two single calls would leave it.
    std::unordered_set<std::int64_t> added;
    // Walking backwards meets the last entry first: for 7 with A, 9 with B, 7 with C, it adds 7
    // with C and 9 with B, then skips 7 with A.
    for (auto entry = inProgress.rbegin(); entry != inProgress.rend(); ++entry) {
        if (added.insert(entry->monitorId).second) {
            resets.push_back(*entry);
        }
    }
    writeResets(resets);
}

std::vector<std::pair<std::int64_t, std::exception_ptr>> MonitorBgpSessionResetState::markRestartsFinished(
    const std::vector<std::int64_t>& completedIds, const std::vector<std::int64_t>& failedIds,
    std::int64_t stateUpdatedAtMillis) {
    const auto completing = normalize(completedIds);
    const auto failing = normalize(failedIds);
    std::vector<std::pair<std::int64_t, std::exception_ptr>> refused;
    if (completing.empty() && failing.empty()) {
        return refused;
    }
    const auto records = this->records();
    const auto& current = *records;
    std::unordered_set<std::int64_t> completed;
    for (const auto id : completing) {
        const auto existing = current.find(id);
        // Each refusal is caught and stored with its id, so the loop goes on to the next one. With
        // 3 in progress and 7 pending, completing both accepts 3 and returns 7 with its error.
        try {
            if (existing == current.end()) {
                store_.invalid("cannot mark restart completed without existing reset state");
            }
            if (!hasAddress(existing->second)) {
                store_.invalid("restart completed requires ipAddress");
            }
            completed.insert(id);
        } catch (...) {
            refused.emplace_back(id, std::current_exception());
        }
    }
    const std::unordered_set<std::int64_t> pendingAgain(failing.begin(), failing.end());
    std::vector<MonitorBgpSessionReset> resets;
    resets.reserve(current.size() + pendingAgain.size());
    for (const auto& [id, reset] : current) {
        // The failed ids are tested before the completed ones, so an id in both lists ends up
        // pending. Its old record is skipped here because the loop below appends a fresh one.
        if (pendingAgain.count(id)) {
            continue;
        }
        auto kept = reset;
        if (completed.count(id)) {
            kept.state = WorkflowState::RESTART_COMPLETED;
            kept.stateUpdatedAtMillis = stateUpdatedAtMillis;
        }
        resets.push_back(std::move(kept));
    }
    for (const auto id : failing) {
        resets.push_back(MonitorBgpSessionReset{id, WorkflowState::RESTART_PENDING, stateUpdatedAtMillis, std::nullopt,
                                                std::nullopt});
    }
    // The file is rewritten even when every completed id was refused. If the write raises, the
    // collected refusals do not reach the caller.
    writeResets(resets);
    return refused;
}

// Clearing the last record leaves a file with no elements; the file itself is not deleted.
void MonitorBgpSessionResetState::clear(const std::vector<std::int64_t>& monitorIds) {
    const auto ids = normalize(monitorIds);
    if (ids.empty()) {
        return;
    }
    writeResets(without(*records(), {ids.begin(), ids.end()}));
}

}  // namespace halyard::state
