/*
 * Keeps one configuration hash per target in a JSON file, through the shared record store. Both
 * writing methods refuse a blank hash before they write. Seeding leaves an existing file alone,
 * whereas marking a target rewrites the whole file from the other targets' records plus the new
 * one.
 */
#include "state/RuntimeConfigAppliedState.hpp"

#include "common/Text.hpp"

namespace halyard::state {

bool RuntimeConfigAppliedState::Codec::writtenBefore(const Record& left, const Record& right) {
    // Compares the names rather than the enum values, so reordering the enumerators does not
    // change the file's order.
    return toName(left.target) < toName(right.target);
}

template <typename Json>
RuntimeConfigApplied RuntimeConfigAppliedState::Codec::parse(const StateRecordFields<Json>& fields) {
    const auto target = runtimeConfigTargetFromName(fields.text("target"));
    if (!target) {
        // Must not return, since the optional is dereferenced just below.
        fields.invalid("unknown target");
    }
    return RuntimeConfigApplied{*target, fields.text("configHash")};
}

void RuntimeConfigAppliedState::Codec::encode(const Record& applied, FlatJsonObject& element) {
    element.add("target", FlatJsonValue::text(toName(applied.target)));
    element.add("configHash", FlatJsonValue::text(applied.configHash));
}

RuntimeConfigAppliedState::RuntimeConfigAppliedState(const config::CollectorConfigurationProperties& properties)
    : store_(properties) {}

common::InsertionOrderedMap<RuntimeConfigTarget, RuntimeConfigApplied> RuntimeConfigAppliedState::readAppliedConfigs()
    const {
    return *store_.records();
}

bool RuntimeConfigAppliedState::stateFileExists() const {
    return store_.fileExists();
}

void RuntimeConfigAppliedState::initializeIfMissing(const std::vector<RuntimeConfigApplied>& appliedConfigs) {
    // Existence alone decides: a file with invalid content is kept as well, and the given hashes
    // are then not checked.
    if (stateFileExists()) {
        return;
    }
    for (const auto& applied : appliedConfigs) {
        if (common::isBlank(applied.configHash)) {
            store_.invalid("configHash must not be blank");
        }
    }
    store_.write(appliedConfigs);
}

void RuntimeConfigAppliedState::markApplied(RuntimeConfigTarget target, const std::string& configHash) {
    // Checked outside the try block, so this error reaches the caller instead of being swallowed
    // by the catch below.
    if (common::isBlank(configHash)) {
        store_.invalid("configHash must not be blank");
    }
    std::vector<RuntimeConfigApplied> appliedConfigs;
    try {
        const auto records = store_.records();
        for (const auto& [recordedTarget, applied] : *records) {
            // Leaves out the old record of this target. With BIRD_LG and BMP_COLLECTOR on file,
            // marking BIRD_LG keeps BMP_COLLECTOR and appends the new BIRD_LG record.
            if (recordedTarget != target) {
                appliedConfigs.push_back(applied);
            }
        }
    } catch (const std::exception&) {
        // An unreadable record of what was applied is worth less than a fresh one: the file is
        // replaced by one holding only this target, and the others are applied again when due.
        appliedConfigs.clear();
    }
    appliedConfigs.push_back(RuntimeConfigApplied{target, configHash});
    store_.write(std::move(appliedConfigs));
}

}  // namespace halyard::state
