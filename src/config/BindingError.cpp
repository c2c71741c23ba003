/*
 * Builds the texts of binding failures.
 */
#include "config/BindingError.hpp"

namespace halyard::config {

// The base is initialised before key_, so the message is built while `key` still holds its text.
BindingError::BindingError(std::string key, const std::string& detail, std::exception_ptr cause)
    : common::IllegalStateError("Failed to bind property '" + key + "': " + detail, std::move(cause)),
      key_(std::move(key)) {}

BindingError BindingError::invalidValue(std::string key, const std::string& value, const std::string& expected) {
    return BindingError(std::move(key), "invalid value '" + value + "' (" + expected + ")");
}

}  // namespace halyard::config
