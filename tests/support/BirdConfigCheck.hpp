// Runs the real BIRD daemon's configuration check ("bird -p") on a rendered text. Debian's BIRD is
// built without the BMP protocol, so the bmp block is cut from the copy BIRD reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halyard::testing {

inline constexpr const char* kBirdExecutable = "/usr/sbin/bird";

// Whether BIRD is installed (package bird2); tests that need it skip otherwise.
bool birdInstalled();

// `text` without its "protocol bmp bmp { ... }" block.
std::string withoutBmpProtocol(const std::string& text);

// Writes `text` without its bmp block to `file` and has BIRD parse it: nothing when BIRD accepts
// it, else BIRD's output followed by the text it read.
std::optional<std::string> birdParseFailure(const std::string& text, const std::filesystem::path& file);

}  // namespace halyard::testing
