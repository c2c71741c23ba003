// Digests and encodings over the bytes of a text (OpenSSL EVP).
#pragma once

#include <string>
#include <string_view>

namespace halyard::common {

// The SHA-256 digest of the bytes of `text`: 64 lower-case hexadecimal digits, no separators.
std::string sha256Hex(std::string_view text);

// Standard Base64 (RFC 4648 alphabet with "=" padding, no line breaks) of the bytes of `bytes`.
std::string base64Encode(std::string_view bytes);

}  // namespace halyard::common
