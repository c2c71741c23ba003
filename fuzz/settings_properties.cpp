// Settings files in the properties form ("application.properties").
// max_len: 8192
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "config/SettingsFileReader.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        for (const auto& [key, value] :
             config::SettingsFileReader::parseProperties(fuzz::asText(data, size), "application.properties")) {
            fuzz::check(!key.empty(), "an empty key");
        }
    } catch (const common::IllegalStateError&) {
        // A malformed \u escape.
    }
    return 0;
}
