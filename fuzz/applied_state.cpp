// The applied-config state file "runtime-config-applied-state.json"; what is read must come
// back unchanged from a file the store writes itself.
// max_len: 16384
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "state/RuntimeConfigAppliedState.hpp"

using namespace halyard;

namespace {

constexpr const char* kFile = "runtime-config-applied-state.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchStateStore<state::RuntimeConfigAppliedState> scratch;
    const auto& directory = scratch.directory();
    auto& store = scratch.store();

    directory.write(kFile, fuzz::asText(data, size));
    std::vector<state::RuntimeConfigApplied> records;
    try {
        records = store.readAppliedConfigs().values();
    } catch (const common::IllegalStateError&) {
        return 0;  // invalid content
    } catch (const common::IoError&) {
        return 0;  // not UTF-8
    }
    directory.remove(kFile);
    store.initializeIfMissing(records);
    fuzz::check(store.readAppliedConfigs().values() == records, "the records written do not read back");
    return 0;
}
