// The session snapshot file "monitor-bgp-session-snapshot.json"; what is read must come back
// unchanged from a file the store writes itself.
// max_len: 16384
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "state/MonitorBgpSessionSnapshotState.hpp"

using namespace halyard;

namespace {

constexpr const char* kFile = "monitor-bgp-session-snapshot.json";

std::vector<state::MonitorBgpSessionSnapshot> byId(std::vector<state::MonitorBgpSessionSnapshot> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.monitorId < b.monitorId; });
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDirectory directory;
    static const config::CollectorConfigurationProperties properties = [] {
        config::CollectorConfigurationProperties p;
        p.files.stateDir = directory.path().string();
        return p;
    }();
    static const state::MonitorBgpSessionSnapshotState store{properties};

    directory.write(kFile, fuzz::asText(data, size));
    std::vector<state::MonitorBgpSessionSnapshot> records;
    try {
        records = store.readSnapshots().values();
    } catch (const common::IllegalStateError&) {
        return 0;  // invalid content
    } catch (const common::IoError&) {
        return 0;  // not UTF-8
    }
    for (const auto& record : records) {
        (void)record.toString();
        // Reading applies the epoch-seconds rule; a value still past it would be divided again.
        if (record.since >= (std::int64_t{1} << 32)) {
            return 0;
        }
    }
    store.writeSnapshots(records);
    fuzz::check(store.readSnapshots().values() == byId(records), "the records written do not read back");
    return 0;
}
