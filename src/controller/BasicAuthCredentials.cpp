#include "controller/BasicAuthCredentials.hpp"

#include <openssl/crypto.h>

#include "common/Hashing.hpp"

namespace halyard::controller {

std::string BasicAuthCredentials::toConfigValue() const {
    std::string plain = username + ":" + password;
    std::string value = common::base64Encode(plain);
    // The joined text should not linger in freed memory with the token in it.
    OPENSSL_cleanse(plain.data(), plain.size());
    return value;
}

}  // namespace halyard::controller
