/*
 * Both functions turn raw bytes into printable ASCII through OpenSSL's EVP calls, keep no state
 * between calls and report failure by throwing.
 */
#include "common/Hashing.hpp"

#include <openssl/evp.h>

#include <limits>

#include "common/Errors.hpp"

namespace halyard::common {

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw IllegalStateError(std::string("SHA-256 digest failed"));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0xA7 is written as "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

std::string base64Encode(std::string_view bytes) {
    // Each started group of three bytes takes four characters: 4 bytes need 4 * ((4 + 2) / 3) = 8.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) {
        return encoded;
    }
    // EVP_EncodeBlock takes an int length; texts this large never occur, but refuse them plainly.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4 * 3)) {
        throw InvalidArgumentError(std::string("text too large for Base64 encoding"));
    }
    // EVP_EncodeBlock writes a terminating NUL after the last character.
    encoded.resize(encoded.size() + 1);
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this cuts off the extra byte again.
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

}  // namespace halyard::common
