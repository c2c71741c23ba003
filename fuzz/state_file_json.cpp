// The state files' JSON reader against the library's parser: a plain reader handles what our
// files hold and leaves everything else to the library, so both must give the same tree (number
// kinds included) or the same refusal, but for text that holds a NUL or nests deeper than the
// bound, which we alone refuse; the flat reader, where it reads a text at all, must read
// the library's array of objects; and what the writer writes must read back unchanged.
// max_len: 8192
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "common/JsonText.hpp"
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
    // What the library would read but we refuse: text with a NUL, which the library takes for the
    // end of the text, and text nested deeper than the bound.
    const bool holdsNul = text.find('\0') != std::string_view::npos;
    const bool tooDeep = common::jsonNestsDeeperThan(text, common::kMaxJsonNestingDepth);
    nlohmann::json actual;
    try {
        actual = state::parseStateFileArray(text, "P: ");
    } catch (const common::IllegalStateError& error) {
        const std::string message = error.what();
        fuzz::check(!libraryReads || !expected.is_array() ||
                        (holdsNul && message == "P: " + std::string(common::kJsonNulDetail)) ||
                        (tooDeep && message == "P: " + std::string(common::kJsonTooDeepDetail)),
                    "refused an array the library reads");
        return 0;
    }
    fuzz::check(libraryReads && sameTree(actual, expected), "read another tree than the library");
    fuzz::check(!holdsNul && !tooDeep, "read a text with a NUL or nested too deep");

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
