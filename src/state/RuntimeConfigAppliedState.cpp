/*
 * Keeps the last applied hash of each target in a JSON array that is replaced as a whole.
 * markApplied reads the array, leaves out the target's old record, appends the new one and writes
 * the result; initializeIfMissing ends in the same write without reading any records. Since a
 * change is a read followed by a full rewrite, changes have to run one after another, or the later
 * write would drop the earlier one's record.
 */
#include "state/RuntimeConfigAppliedState.hpp"

#include <algorithm>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "state/AtomicStateFileWriter.hpp"
#include "state/FileOperations.hpp"
#include "state/StateFileJson.hpp"

namespace halyard::state {

namespace {
constexpr std::string_view kErrorPrefix = "Invalid runtime config applied state: ";
}  // namespace

RuntimeConfigAppliedState::RuntimeConfigAppliedState(const config::CollectorConfigurationProperties& properties)
    : properties_(properties) {}

std::filesystem::path RuntimeConfigAppliedState::statePath() const {
    return std::filesystem::path(properties_.files.stateDir) / kFileName;
}

void RuntimeConfigAppliedState::invalidState(const std::string& detail) const {
    throw common::IllegalStateError(std::string(kErrorPrefix) + detail);
}

common::InsertionOrderedMap<RuntimeConfigTarget, RuntimeConfigApplied> RuntimeConfigAppliedState::readAppliedConfigs()
    const {
    common::InsertionOrderedMap<RuntimeConfigTarget, RuntimeConfigApplied> appliedConfigs;
    const auto text = readUtf8FileIfExists(statePath(), kStateFileMaxBytes);
    if (!text) {
        return appliedConfigs;
    }
    const auto root = parseStateFileArray(*text, kErrorPrefix);
    std::size_t index = 0;
    for (const auto& node : root) {
        auto applied = parseAppliedConfig(node, ++index);
        // The move leaves the enum value in place, so the key is valid in either order of argument
        // evaluation.
        appliedConfigs.put(applied.target, std::move(applied));
    }
    return appliedConfigs;
}

RuntimeConfigApplied RuntimeConfigAppliedState::parseAppliedConfig(const nlohmann::json& node,
                                                                   std::size_t index) const {
    if (!node.is_object()) {
        invalidState("expected object" + atIndex(index));
    }
    const auto targetName = textField(node, "target", index);
    // One unrecognized name fails the whole read instead of being skipped, and it is reported
    // before configHash is looked at.
    const auto target = runtimeConfigTargetFromName(targetName);
    if (!target) {
        invalidState("unknown target" + atIndex(index));
    }
    return RuntimeConfigApplied{*target, textField(node, "configHash", index)};
}

std::string RuntimeConfigAppliedState::textField(const nlohmann::json& node, const std::string& fieldName,
                                                 std::size_t index) const {
    const auto member = node.find(fieldName);
    if (member == node.end()) {
        invalidState("missing " + fieldName + atIndex(index));
    }
    auto text = nonBlankTextValue(*member);
    if (!text) {
        // Does not return, so `text` holds a value below.
        invalidState("expected non-empty string " + fieldName + atIndex(index));
    }
    return *text;
}

bool RuntimeConfigAppliedState::stateFileExists() const {
    return fileExists(statePath());
}

void RuntimeConfigAppliedState::initializeIfMissing(const std::vector<RuntimeConfigApplied>& appliedConfigs) const {
    // Only the file's presence counts: one with invalid content is kept as well, and the given
    // hashes are then not checked.
    if (stateFileExists()) {
        return;
    }
    for (const auto& applied : appliedConfigs) {
        // textField refuses a blank hash, so writing one would make later reads of the file fail.
        if (common::isBlank(applied.configHash)) {
            invalidState("configHash must not be blank");
        }
    }
    writeAppliedConfigs(appliedConfigs);
}

void RuntimeConfigAppliedState::markApplied(RuntimeConfigTarget target, const std::string& configHash) const {
    // Stands outside the try block, so the refusal reaches the caller instead of being caught as
    // an unreadable file.
    if (common::isBlank(configHash)) {
        invalidState("configHash must not be blank");
    }
    std::vector<RuntimeConfigApplied> appliedConfigs;
    try {
        // The returned map lives until the loop ends, and the records to keep are copied out of
        // it. With BIRD_LG and BMP_COLLECTOR recorded, marking BIRD_LG copies only BMP_COLLECTOR,
        // and the new BIRD_LG record is appended after the loop.
        for (const auto& [recordedTarget, applied] : readAppliedConfigs()) {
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
    // A failure to write is not caught, so the caller learns that the record was not saved.
    writeAppliedConfigs(appliedConfigs);
}

std::string RuntimeConfigAppliedState::serialize(std::vector<RuntimeConfigApplied> appliedConfigs) const {
    // Orders by name rather than enum value, so the file's order does not depend on the
    // declaration order. The list is taken by value, which leaves the caller's own order alone.
    std::stable_sort(appliedConfigs.begin(), appliedConfigs.end(),
                     [](const auto& left, const auto& right) { return toName(left.target) < toName(right.target); });
    auto root = nlohmann::ordered_json::array();
    root.get_ref<nlohmann::ordered_json::array_t&>().reserve(appliedConfigs.size());
    for (const auto& applied : appliedConfigs) {
        nlohmann::ordered_json object(nlohmann::ordered_json::value_t::object);
        object.get_ref<nlohmann::ordered_json::object_t&>().reserve(2);
        object["target"] = toName(applied.target);
        object["configHash"] = applied.configHash;
        root.push_back(std::move(object));
    }
    return writeStateFileJson(root);
}

void RuntimeConfigAppliedState::writeAppliedConfigs(const std::vector<RuntimeConfigApplied>& appliedConfigs) const {
    writeStateFileAtomically(statePath(), serialize(appliedConfigs));
}

}  // namespace halyard::state
