// A setting whose value cannot become its field's value; it stops the start-up.
#pragma once

#include <exception>
#include <string>

#include "common/Errors.hpp"

namespace halyard::config {

class BindingError : public common::IllegalStateError {
public:
    // Message: "Failed to bind property '<key>': <detail>".
    BindingError(std::string key, const std::string& detail, std::exception_ptr cause = nullptr);

    // "Failed to bind property '<key>': invalid value '<value>' (<expected>)".
    static BindingError invalidValue(std::string key, const std::string& value, const std::string& expected);

    const std::string& key() const noexcept { return key_; }
    const char* typeName() const noexcept override { return "BindingError"; }

private:
    std::string key_;
};

}  // namespace halyard::config
