// Settings files in YAML ("application.yaml").
// max_len: 8192
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "config/SettingsFileReader.hpp"

using namespace halyard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)config::SettingsFileReader::parseYaml(std::string(fuzz::asText(data, size)), "application.yaml");
    } catch (const common::IllegalStateError&) {
        // Not YAML, or not a map of settings.
    }
    return 0;
}
