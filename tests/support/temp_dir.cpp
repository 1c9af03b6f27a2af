/*
 * Creates a unique temporary folder and removes it, with all its contents, on destruction; also
 * provides the source root and whole-file reading.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vtc::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtc-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so after success pattern
    // holds the created folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path source_dir() {
    return VTC_SOURCE_DIR;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vtc::test
