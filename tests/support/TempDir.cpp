/*
 * Creates a uniquely named directory under the system's temp path, fills and reads files in it,
 * and deletes the tree on destruction.
 */
#include "support/TempDir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halyard::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halyard-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content, int mode) const {
    auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    {
        // The inner block closes the stream before chmod, which sets the mode regardless of the
        // umask.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(file.c_str(), static_cast<mode_t>(mode));
    return file;
}

std::string TempDir::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace halyard::testing
