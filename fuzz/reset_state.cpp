// The monitor reset state file "monitor-bgp-session-reset-state.json"; what is read must come
// back unchanged from a file the store writes itself.
// max_len: 16384
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "state/MonitorBgpSessionResetState.hpp"

using namespace halyard;

namespace {

constexpr const char* kFile = "monitor-bgp-session-reset-state.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchStateStore<state::MonitorBgpSessionResetState> scratch;
    const auto& directory = scratch.directory();
    auto& store = scratch.store();

    directory.write(kFile, fuzz::asText(data, size));
    std::vector<state::MonitorBgpSessionReset> records;
    try {
        records = store.readResets().values();
    } catch (const common::IllegalStateError&) {
        return 0;  // invalid content
    } catch (const common::IoError&) {
        return 0;  // not UTF-8
    }
    for (const auto& record : records) {
        (void)record.toString();
        // Reading applies the epoch-seconds rule; a value still past it would be divided again.
        if (record.since && *record.since >= (std::int64_t{1} << 32)) {
            return 0;
        }
    }
    store.writeResets(records);
    fuzz::check(store.readResets().values() == fuzz::byMonitorId(records), "the records written do not read back");
    return 0;
}
