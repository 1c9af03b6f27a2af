#pragma once

#include <filesystem>
#include <string>

namespace vtc::test {

// A fresh private folder under the system's temporary folder, removed with its contents
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The repository root, for test data under tests/data.
std::filesystem::path source_dir();

// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace vtc::test
