/*
 * Keeps the reset workflow records of all monitors in one JSON file under the state directory.
 * Each change takes the current records, builds the complete new list and replaces the whole file
 * through writeResets; there is no partial update. Reads go through records(), which uses the copy
 * in held_ between holdRecords and releaseRecords and otherwise parses the file each time. Nothing
 * here locks across the read and the write, so two changes must not overlap or the later write
 * drops the earlier one.
 */
#include "state/MonitorBgpSessionResetState.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "state/AtomicStateFileWriter.hpp"
#include "state/FileOperations.hpp"
#include "state/StateFileJson.hpp"

namespace halyard::state {

namespace {
constexpr std::string_view kErrorPrefix = "Invalid monitor BGP session reset state: ";

using WorkflowState = MonitorBgpSessionResetWorkflowState;

// A blank address counts as none, in line with the checks made when a record is read.
bool hasAddress(const MonitorBgpSessionReset& reset) {
    return reset.ipAddress && !common::isBlank(*reset.ipAddress);
}
}  // namespace

MonitorBgpSessionResetState::MonitorBgpSessionResetState(const config::CollectorConfigurationProperties& properties)
    : properties_(properties) {}

std::filesystem::path MonitorBgpSessionResetState::statePath() const {
    return std::filesystem::path(properties_.files.stateDir) / kFileName;
}

// Must throw and not return: callers dereference an optional or an iterator right after the check
// that leads here.
void MonitorBgpSessionResetState::invalidState(const std::string& detail) const {
    throw common::IllegalStateError(std::string(kErrorPrefix) + detail);
}

// Drops ids below 1 and repeats, keeping the order of first appearance: {5, 0, 5, -2, 3} becomes
// {5, 3}. The callers then take an empty result as nothing to do and leave the file alone.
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

void MonitorBgpSessionResetState::holdRecords() const {
    held_.hold();
}

void MonitorBgpSessionResetState::releaseRecords() const {
    held_.release();
}

// The result is shared and const, so callers build new lists and do not edit it. Keep the pointer
// in a local while iterating: when nothing is held it is the sole owner of the records, and a
// write drops the held copy.
std::shared_ptr<const MonitorBgpSessionResetState::Resets> MonitorBgpSessionResetState::records() const {
    return held_.get([this] { return readFile(); });
}

// Hands out a copy, which stays as it is when later writes replace the records.
MonitorBgpSessionResetState::Resets MonitorBgpSessionResetState::readResets() const {
    return *records();
}

MonitorBgpSessionResetState::Resets MonitorBgpSessionResetState::readFile() const {
    Resets resets;
    const auto text = readUtf8FileIfExists(statePath(), kStateFileMaxBytes);
    if (!text) {
        // No file yet means no records. The empty result is still a successful read, so while
        // holding it is kept like any other.
        return resets;
    }
    const auto root = parseStateFileArray(*text, kErrorPrefix);
    std::size_t index = 0;
    for (const auto& node : root) {
        // The index is raised before the call, so the first element is 1 in error messages. One
        // bad element throws and fails the whole read; no partial list comes back.
        auto reset = parseReset(node, ++index);
        resets.put(reset.monitorId, std::move(reset));
    }
    return resets;
}

// Predicts what readFile would return for the list just written, so that a held copy can be
// renewed without reading the file. It has to follow parseReset: a rule or conversion added there
// and not here would let the held records differ from the file.
std::shared_ptr<const MonitorBgpSessionResetState::Resets> MonitorBgpSessionResetState::asRead(
    const std::vector<MonitorBgpSessionReset>& sortedResets) {
    // The checks of parseReset that records built in memory can fail.
    auto resets = std::make_shared<Resets>();
    for (const auto& reset : sortedResets) {
        const bool pending = reset.state == WorkflowState::RESTART_PENDING;
        if (reset.monitorId < 1 || reset.stateUpdatedAtMillis < 1 ||
            (reset.ipAddress && common::isBlank(*reset.ipAddress)) || (pending && (reset.ipAddress || reset.since)) ||
            (!pending && !reset.ipAddress)) {
            // Reading this record back would throw. With nullptr nothing is kept, so the next
            // records() goes to the file and parseReset reports the reason. A stateUpdatedAtMillis
            // of 0 is such a case.
            return nullptr;
        }
        auto read = reset;
        if (read.since) {
            // parseReset puts `since` through the same conversion, so the held value equals the
            // one a read would give.
            read.since = toEpochSeconds(*read.since);
        }
        resets->put(read.monitorId, std::move(read));
    }
    return resets;
}

// Checks the single fields first and then how they fit together: RESTART_PENDING carries neither
// address nor `since`, and the other states need an address while `since` stays optional. The
// methods that change records build them to the same rules, as a record breaking them would make
// the file unreadable for the next read.
MonitorBgpSessionReset MonitorBgpSessionResetState::parseReset(const nlohmann::json& node, std::size_t index) const {
    if (!node.is_object()) {
        invalidState("expected object" + atIndex(index));
    }
    MonitorBgpSessionReset reset;
    reset.monitorId = longField(node, "monitorId", index);
    if (reset.monitorId < 1) {
        invalidState("expected positive monitorId" + atIndex(index));
    }
    const auto stateName = textField(node, "state", index);
    const auto state = monitorBgpSessionResetWorkflowStateFromName(stateName);
    if (!state) {
        invalidState("unknown state" + atIndex(index));
    }
    reset.state = *state;
    reset.ipAddress = nullableTextField(node, "ipAddress", index);
    reset.since = nullableLongField(node, "since", index);
    reset.stateUpdatedAtMillis = longField(node, "stateUpdatedAtMillis", index);
    if (reset.state == WorkflowState::RESTART_PENDING && (reset.ipAddress || reset.since)) {
        invalidState("restart pending must not include observation fields" + atIndex(index));
    }
    if (reset.state != WorkflowState::RESTART_PENDING && !reset.ipAddress) {
        invalidState(std::string(toName(reset.state)) + " requires ipAddress" + atIndex(index));
    }
    if (reset.stateUpdatedAtMillis < 1) {
        invalidState("expected positive stateUpdatedAtMillis" + atIndex(index));
    }
    if (reset.since) {
        reset.since = toEpochSeconds(*reset.since);
    }
    return reset;
}

// The field must be present and hold text that nonBlankTextValue accepts; the two failures get
// different messages.
std::string MonitorBgpSessionResetState::textField(const nlohmann::json& node, const std::string& fieldName,
                                                   std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end()) {
        invalidState("missing " + fieldName + atIndex(index));
    }
    auto text = nonBlankTextValue(*member);
    if (!text) {
        invalidState("expected non-empty string " + fieldName + atIndex(index));
    }
    return *text;
}

// An absent field and an explicit null both mean no value. A value that is present but unusable is
// still an error and is not treated as absent.
std::optional<std::string> MonitorBgpSessionResetState::nullableTextField(const nlohmann::json& node,
                                                                          const std::string& fieldName,
                                                                          std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end() || member->is_null()) {
        return std::nullopt;
    }
    auto text = nonBlankTextValue(*member);
    if (!text) {
        invalidState("expected non-empty string " + fieldName + atIndex(index));
    }
    return text;
}

// Like textField, but for an integer: a missing member and one that integerValue does not accept
// both end the read.
std::int64_t MonitorBgpSessionResetState::longField(const nlohmann::json& node, const std::string& fieldName,
                                                    std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end()) {
        invalidState("missing " + fieldName + atIndex(index));
    }
    const auto value = integerValue(*member);
    if (!value) {
        invalidState("expected numeric " + fieldName + atIndex(index));
    }
    return *value;
}

std::optional<std::int64_t> MonitorBgpSessionResetState::nullableLongField(const nlohmann::json& node,
                                                                           const std::string& fieldName,
                                                                           std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end() || member->is_null()) {
        return std::nullopt;
    }
    const auto value = integerValue(*member);
    if (!value) {
        invalidState("expected numeric " + fieldName + atIndex(index));
    }
    return value;
}

// Takes the complete new content of the file: a record left out of `resets` is gone afterwards.
// Sorting by monitorId makes the file's order independent of how the caller put the list together.
void MonitorBgpSessionResetState::writeResets(const std::vector<MonitorBgpSessionReset>& resets) const {
    auto sorted = resets;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& left, const auto& right) { return left.monitorId < right.monitorId; });
    // The held copy is dropped before serialize and the write run, and renewed from `sorted` only
    // once both have succeeded.
    held_.write([&] { writeStateFileAtomically(statePath(), serialize(sorted)); }, [&] { return asRead(sorted); });
}

// Starts the workflow anew for these monitors, whatever state they were in: an existing record is
// replaced, so its address and `since` are lost, and a monitor without a record gets one.
void MonitorBgpSessionResetState::markRestartPending(const std::vector<std::int64_t>& monitorIds,
                                                     std::int64_t stateUpdatedAtMillis) const {
    const auto ids = normalize(monitorIds);
    if (ids.empty()) {
        return;
    }
    const std::unordered_set<std::int64_t> marked(ids.begin(), ids.end());
    std::vector<MonitorBgpSessionReset> resets;
    // Monitors that are not marked are carried over unchanged; leaving them out here would delete
    // them from the file.
    const auto current = records();
    for (const auto& [id, reset] : *current) {
        if (!marked.count(id)) {
            resets.push_back(reset);
        }
    }
    for (const auto id : ids) {
        resets.push_back(MonitorBgpSessionReset{id, WorkflowState::RESTART_PENDING, stateUpdatedAtMillis, std::nullopt,
                                                std::nullopt});
    }
    writeResets(resets);
}

void MonitorBgpSessionResetState::markRestartInProgress(std::int64_t monitorId,
                                                        const std::optional<std::string>& ipAddress,
                                                        std::optional<std::int64_t> since,
                                                        std::int64_t stateUpdatedAtMillis) const {
    // An id below 1 is ignored silently, before the address is looked at, whereas a valid id
    // without an address throws.
    if (monitorId < 1) {
        return;
    }
    if (!ipAddress || common::isBlank(*ipAddress)) {
        invalidState("restart in progress requires ipAddress");
    }
    std::vector<MonitorBgpSessionReset> resets;
    const auto current = records();
    for (const auto& [id, reset] : *current) {
        if (id != monitorId) {
            resets.push_back(reset);
        }
    }
    // No earlier record is required: the entry is added or replaces the old one, with the address
    // and time given here.
    resets.push_back(MonitorBgpSessionReset{monitorId, WorkflowState::RESTART_IN_PROGRESS, stateUpdatedAtMillis,
                                            ipAddress, since ? std::optional(toEpochSeconds(*since)) : std::nullopt});
    writeResets(resets);
}

// Unlike the other marks, this one needs an existing record, because the address and `since` of
// the completed record are taken from it.
void MonitorBgpSessionResetState::markRestartCompleted(std::int64_t monitorId,
                                                       std::int64_t stateUpdatedAtMillis) const {
    if (monitorId < 1) {
        return;
    }
    // The local hides the method of the same name, hence `this->`. It also keeps `current` and
    // `existing` valid until the end.
    const auto records = this->records();
    const auto& current = *records;
    const auto existing = current.find(monitorId);
    if (existing == current.end()) {
        invalidState("cannot mark restart completed without existing reset state");
    }
    // A pending record has no address, so this also refuses to go from RESTART_PENDING straight to
    // RESTART_COMPLETED.
    if (!hasAddress(existing->second)) {
        invalidState("restart completed requires ipAddress");
    }
    std::vector<MonitorBgpSessionReset> resets;
    for (const auto& [id, reset] : current) {
        if (id != monitorId) {
            resets.push_back(reset);
        }
    }
    auto completed = existing->second;
    completed.state = WorkflowState::RESTART_COMPLETED;
    completed.stateUpdatedAtMillis = stateUpdatedAtMillis;
    resets.push_back(std::move(completed));
    writeResets(resets);
}

// Does the work of several markRestartInProgress calls with one read and one write. The entries
// are all checked before anything is written, so one blank address throws and leaves the file as
// it was, even for the valid entries before it.
void MonitorBgpSessionResetState::markRestartsInProgress(const std::vector<RestartInProgress>& restarts,
                                                         std::int64_t stateUpdatedAtMillis) const {
    std::unordered_set<std::int64_t> marked;
    std::vector<MonitorBgpSessionReset> inProgress;
    for (const auto& restart : restarts) {
        if (restart.monitorId < 1) {
            continue;
        }
        if (!restart.ipAddress || common::isBlank(*restart.ipAddress)) {
            invalidState("restart in progress requires ipAddress");
        }
        marked.insert(restart.monitorId);
        inProgress.push_back(MonitorBgpSessionReset{
            restart.monitorId, WorkflowState::RESTART_IN_PROGRESS, stateUpdatedAtMillis, restart.ipAddress,
            restart.since ? std::optional(toEpochSeconds(*restart.since)) : std::nullopt});
    }
    if (inProgress.empty()) {
        return;
    }
    std::vector<MonitorBgpSessionReset> resets;
    const auto current = records();
    for (const auto& [id, reset] : *current) {
        if (!marked.count(id)) {
            resets.push_back(reset);
        }
    }
    // A monitor given twice keeps its last entry, as two single calls would leave it.
    std::unordered_set<std::int64_t> added;
    // For monitors 7, 9, 7 the walk from the back takes the second 7, then 9, and skips the first
    // 7. The reversed order does no harm, since writeResets sorts.
    for (auto entry = inProgress.rbegin(); entry != inProgress.rend(); ++entry) {
        if (added.insert(entry->monitorId).second) {
            resets.push_back(*entry);
        }
    }
    writeResets(resets);
}

// Settles a batch with one read and one write: completed monitors keep their observation, failed
// ones return to RESTART_PENDING. A completion that cannot be made does not stop the others; its
// exception is returned with the id, so the caller must look at the result to learn of it. A
// failed read or write still throws for the whole batch.
std::vector<std::pair<std::int64_t, std::exception_ptr>> MonitorBgpSessionResetState::markRestartsFinished(
    const std::vector<std::int64_t>& completedIds, const std::vector<std::int64_t>& failedIds,
    std::int64_t stateUpdatedAtMillis) const {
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
        // The checks are those of markRestartCompleted, thrown and caught at once so that the
        // caller gets the same exception a single call would raise.
        try {
            if (existing == current.end()) {
                invalidState("cannot mark restart completed without existing reset state");
            }
            if (!hasAddress(existing->second)) {
                invalidState("restart completed requires ipAddress");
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
        // The old record is skipped because a new one is added below. An id given as both
        // completed and failed therefore ends up pending.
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
    // Built from scratch, since a pending record may not carry the old address or `since`; a
    // failed monitor without a record gets one too.
    for (const auto id : failing) {
        resets.push_back(MonitorBgpSessionReset{id, WorkflowState::RESTART_PENDING, stateUpdatedAtMillis, std::nullopt,
                                                std::nullopt});
    }
    writeResets(resets);
    return refused;
}

// Ids without a record are ignored. Clearing the last record writes an empty array and does not
// delete the file.
void MonitorBgpSessionResetState::clear(const std::vector<std::int64_t>& monitorIds) const {
    const auto ids = normalize(monitorIds);
    if (ids.empty()) {
        return;
    }
    const std::unordered_set<std::int64_t> cleared(ids.begin(), ids.end());
    std::vector<MonitorBgpSessionReset> resets;
    const auto current = records();
    for (const auto& [id, reset] : *current) {
        if (!cleared.count(id)) {
            resets.push_back(reset);
        }
    }
    writeResets(resets);
}

// Members are written in the order they are set, as ordered_json keeps insertion order.
std::string MonitorBgpSessionResetState::serialize(const std::vector<MonitorBgpSessionReset>& sortedResets) const {
    auto root = nlohmann::ordered_json::array();
    root.get_ref<nlohmann::ordered_json::array_t&>().reserve(sortedResets.size());
    for (const auto& reset : sortedResets) {
        nlohmann::ordered_json object(nlohmann::ordered_json::value_t::object);
        // Five is the most members a record can have; a pending one has three.
        object.get_ref<nlohmann::ordered_json::object_t&>().reserve(5);
        object["monitorId"] = reset.monitorId;
        object["state"] = toName(reset.state);
        object["stateUpdatedAtMillis"] = reset.stateUpdatedAtMillis;
        // Absent values are left out instead of written as null; the nullable readers take both
        // the same way.
        if (reset.ipAddress) {
            object["ipAddress"] = *reset.ipAddress;
        }
        if (reset.since) {
            object["since"] = *reset.since;
        }
        root.push_back(std::move(object));
    }
    return writeStateFileJson(root);
}

}  // namespace halyard::state
