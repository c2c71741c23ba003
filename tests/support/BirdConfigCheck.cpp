/*
 * Drops one protocol block from a configuration text, saves the rest and lets the BIRD executable
 * parse it through a shell, turning exit status 0 into an empty optional.
 */
#include "support/BirdConfigCheck.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/TempDir.hpp"

namespace halyard::testing {

bool birdInstalled() {
    return std::filesystem::exists(kBirdExecutable);
}

std::string withoutBmpProtocol(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool inBmp = false;
    while (std::getline(in, line)) {
        // Both ends match whole lines only: an indented "}" or "};" inside the block stays part of
        // it, and the first bare "}" closes it and is dropped as well.
        if (line == "protocol bmp bmp {") {
            inBmp = true;
        } else if (inBmp) {
            inBmp = line != "}";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

std::optional<std::string> birdParseFailure(const std::string& text, const std::filesystem::path& file) {
    const std::string parsed = withoutBmpProtocol(text);
    // An opening line spelled differently survives the cut; reporting it here keeps it from
    // looking like a BIRD syntax error.
    if (parsed.find("protocol bmp") != std::string::npos) {
        return "the bmp block was not cut:\n" + parsed;
    }
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on file before BIRD
    // opens it.
    std::ofstream(file, std::ios::binary) << parsed;
    const auto output = std::filesystem::path(file.string() + ".out");
    const std::string command =
        std::string(kBirdExecutable) + " -p -c '" + file.string() + "' >'" + output.string() + "' 2>&1";
    if (std::system(command.c_str()) == 0) {
        return std::nullopt;
    }
    return TempDir::read(output) + "\n" + parsed;
}

}  // namespace halyard::testing
