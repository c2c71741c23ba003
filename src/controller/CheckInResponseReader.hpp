// The two readers behind CheckInResponse::fromJson. The direct one reads the usual answer in one
// pass without building a tree; whenever the body holds anything it does not take on itself (a
// fraction or exponent, an integer beyond 19 digits, a duplicated member, a member of an
// unexpected type, a missing required member, nesting deeper than the bound, any syntax error), it
// gives nothing and the tree reader decides, so every answer that fails fails with the tree
// reader's own error.
#pragma once

#include <optional>
#include <string_view>

#include "controller/CheckInResponse.hpp"

namespace halyard::controller::detail {

std::optional<CheckInResponse> readCheckInResponseDirectly(std::string_view body);

// Throws common::InvalidArgumentError as CheckInResponse::fromJson documents.
CheckInResponse readCheckInResponseTree(std::string_view body);

}  // namespace halyard::controller::detail
