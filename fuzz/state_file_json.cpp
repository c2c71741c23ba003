// The state files' JSON reader against the library's parser: a plain reader handles what our
// files hold and leaves everything else to the library, so both must give the same tree (number
// kinds included) or the same refusal; the flat reader, where it reads a text at all, must read
// the library's array of objects; and what the writer writes must read back unchanged.
// max_len: 8192
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The library's tree of what the flat reader read.
nlohmann::json treeOf(const std::vector<state::FlatJsonObject>& elements) {
    auto tree = nlohmann::json::array();
    for (const auto& element : elements) {
        auto object = nlohmann::json::object();
        for (const auto& [name, value] : element.members()) {
            auto& member = object[std::string(name)];
            switch (value.kind()) {
                case state::FlatJsonValue::Kind::NUL:
                    member = nullptr;
                    break;
                case state::FlatJsonValue::Kind::BOOLEAN:
                    member = value.booleanValue();
                    break;
                case state::FlatJsonValue::Kind::SIGNED:
                    member = value.signedValue();
                    break;
                case state::FlatJsonValue::Kind::UNSIGNED:
                    member = value.unsignedValue();
                    break;
                case state::FlatJsonValue::Kind::TEXT:
                    member = std::string(value.textValue());
                    break;
            }
        }
        tree.push_back(std::move(object));
    }
    return tree;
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
    if (const auto flat = state::readFlatStateFileArray(text)) {
        fuzz::check(libraryReads && sameTree(treeOf(*flat), expected), "flat reader read another tree");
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
