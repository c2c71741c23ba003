// The state files' JSON reader against the library's parser: a plain reader handles what our
// files hold and leaves everything else to the library, so both must give the same tree (number
// kinds included) or the same refusal; and what the writer writes must read back unchanged.
// max_len: 8192
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "state/StateFileJson.hpp"

using namespace halyard;

namespace {

bool sameTree(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type() || a != b) {
        return false;
    }
    if (a.is_structured()) {
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (!sameTree(*x, *y)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::asText(data, size);
    nlohmann::json expected;
    bool libraryReads = true;
    try {
        expected = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception&) {
        libraryReads = false;
    }
    nlohmann::json actual;
    try {
        actual = state::parseStateFileArray(text, "P: ");
    } catch (const common::IllegalStateError&) {
        fuzz::check(!libraryReads || !expected.is_array(), "refused an array the library reads");
        return 0;
    }
    fuzz::check(libraryReads && sameTree(actual, expected), "read another tree than the library");

    // Written in the state-file layout, the tree reads back with the same values (texts that are
    // not valid UTF-8 are refused by the writer; -0 comes back as 0, of the unsigned kind).
    std::string written;
    try {
        written =
            state::writeStateFileJson(nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, true, false));
    } catch (const common::InvalidArgumentError&) {
        return 0;
    }
    fuzz::check(state::parseStateFileArray(written, "P: ") == expected, "write did not read back");
    return 0;
}
