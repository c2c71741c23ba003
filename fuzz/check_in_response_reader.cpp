// The check-in answer's direct reader against the tree reader: for every body the same answer,
// or the same error type and message; and no answer read from a body that holds a NUL or nests
// deeper than the bound.
// max_len: 32768
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

#include "FuzzSupport.hpp"
#include "common/JsonText.hpp"
#include "controller/CheckInResponse.hpp"
#include "controller/CheckInResponseReader.hpp"

using namespace halyard;

namespace {

// Holds either a response, with a null errorType and an empty message, or no response and the
// error's type and text.
struct Outcome {
    std::optional<controller::CheckInResponse> response;
    const std::type_info* errorType = nullptr;
    std::string message;
};

template <typename Read>
Outcome outcomeOf(Read read) {
    try {
        return {read(), nullptr, {}};
    } catch (const std::exception& error) {
        // typeid on the reference gives the thrown object's dynamic type, not std::exception. The
        // type_info outlives the handler, so its address may be kept; the text is copied because
        // it may die with the exception.
        return {std::nullopt, &typeid(error), error.what()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::asText(data, size);
    const auto direct = controller::detail::readCheckInResponseDirectly(body);
    const auto tree = outcomeOf([&] { return controller::detail::readCheckInResponseTree(body); });
    const auto answer = outcomeOf([&] { return controller::CheckInResponse::fromJson(body); });

    if (direct) {
        fuzz::check(tree.response.has_value(), "the direct reader read an answer the tree reader refuses");
        fuzz::check(*direct == *tree.response, "the direct reader read another answer than the tree reader");
    }
    fuzz::check(answer.response == tree.response, "fromJson read another answer than the tree reader");
    if (answer.response) {
        fuzz::check(body.find('\0') == std::string_view::npos, "read an answer that holds a NUL");
        fuzz::check(!common::jsonNestsDeeperThan(body, common::kMaxJsonNestingDepth), "read an answer nested too deep");
    }
    fuzz::check(answer.errorType == tree.errorType ||
                    (answer.errorType && tree.errorType && *answer.errorType == *tree.errorType),
                "fromJson failed with another error type than the tree reader");
    fuzz::check(answer.message == tree.message, "fromJson failed with another message than the tree reader");
    return 0;
}
