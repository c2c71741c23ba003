#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/JsonRecordStore.hpp"
#include "state/RuntimeConfigApplied.hpp"

namespace halyard::state {

// The store of "runtime-config-applied-state.json" in the state directory: which configuration
// each daemon last took, so that a configuration written but not applied in one cycle is applied
// in a later one. Keeps nothing in memory; every call reads or writes the file anew and logs
// nothing. Invalid content raises IllegalStateError "Invalid runtime config applied state: " +
// detail; I/O failures raise IoError.
class RuntimeConfigAppliedState {
public:
    // The file's name in the state directory.
    static constexpr std::string_view kFileName = "runtime-config-applied-state.json";

    explicit RuntimeConfigAppliedState(const config::CollectorConfigurationProperties& properties);

    // The records by target, in the order the targets first appear in the file (a later record
    // of a target replaces the earlier one in its place); empty when the file is missing.
    common::InsertionOrderedMap<RuntimeConfigTarget, RuntimeConfigApplied> readAppliedConfigs() const;

    // Whether the file exists, following symbolic links.
    bool stateFileExists() const;

    // Writes `appliedConfigs` as the whole file, only when no file exists (an empty list still
    // creates it). A blank hash is refused before anything is written.
    void initializeIfMissing(const std::vector<RuntimeConfigApplied>& appliedConfigs);

    // Records that `target` took the configuration `configHash`, keeping the other targets'
    // records. A missing, unreadable or invalid file is replaced by one holding this record.
    void markApplied(RuntimeConfigTarget target, const std::string& configHash);

private:
    // One element: "target" (the target's name) and "configHash"; sorted by the target's name.
    struct Codec {
        using Record = RuntimeConfigApplied;
        using Key = RuntimeConfigTarget;
        static constexpr std::string_view kFileName = RuntimeConfigAppliedState::kFileName;
        static constexpr std::string_view kErrorPrefix = "Invalid runtime config applied state: ";

        static Key keyOf(const Record& applied) { return applied.target; }
        static bool writtenBefore(const Record& left, const Record& right);
        template <typename Json>
        static Record parse(const StateRecordFields<Json>& fields);
        static void encode(const Record& applied, FlatJsonObject& element);
    };

    JsonRecordStore<Codec> store_;
};

}  // namespace halyard::state
