#include "controller/BasicAuthCredentials.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <vector>

namespace halyard::controller {

std::string BasicAuthCredentials::toConfigValue() const {
    std::string plain = username + ":" + password;
    std::vector<unsigned char> encoded(4 * ((plain.size() + 2) / 3) + 1);
    int length = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                                 static_cast<int>(plain.size()));
    std::string value(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    // Neither buffer should linger in freed memory with the token in it.
    OPENSSL_cleanse(plain.data(), plain.size());
    OPENSSL_cleanse(encoded.data(), encoded.size());
    return value;
}

std::string BasicAuthCredentials::toString() const {
    return "BasicAuthCredentials(username=" + username + ", password=******)";
}

}  // namespace halyard::controller
