// The BIRD services' environment files ("/etc/bird/envvars", "/etc/bird/envvars-lg"), read as
// text and through the file reader (which checks the bytes are UTF-8).
// max_len: 8192
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "bird/EnvvarsFile.hpp"
#include "common/Errors.hpp"
#include "common/Text.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    std::string_view text = fuzz::asText(data, size);

    auto parsed = bird::EnvvarsFile::parse(text);
    for (const auto& [key, value] : parsed) {
        fuzz::check(!key.empty(), "an empty key");
        fuzz::check(common::trim(key) == key, "an untrimmed key");
    }
    try {
        auto read = bird::EnvvarsFile::read(file.fill(text));
        fuzz::check(read == parsed, "reading the file differs from parsing its text");
    } catch (const common::IoError&) {
        // Not UTF-8: refused as a whole.
    }
    return 0;
}
