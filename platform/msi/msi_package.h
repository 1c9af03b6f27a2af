#pragma once

// Installer packages (MSI): reading properties of the package's database and extracting its
// files into a folder, on the very file held open. One implementation (msi_package_libmsi.cpp):
// msitools' libmsi for the database, its msiextract tool, run with an argument vector, for the
// files.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::platform {

class MsiDatabase {
public:
    // The package open at `fd`, read-only; null when it is no MSI database. Never throws.
    static std::unique_ptr<MsiDatabase> open_read_only(int fd) noexcept;
    ~MsiDatabase();
    MsiDatabase(const MsiDatabase&) = delete;
    MsiDatabase& operator=(const MsiDatabase&) = delete;

    // The Value of the Property row `name` (letters, digits, '_' and '.' only), as UTF-8 of any
    // length; none when there is no such row or reading fails. Never throws.
    std::optional<std::string> property(std::string_view name) const noexcept;

private:
    struct Impl;
    explicit MsiDatabase(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

// Extracts every file of the package open at `package_fd` into the folder open at `folder_fd`,
// laid out by the package's directory table (its root directory is the folder). False when the
// tool fails or runs longer than `limit`. Never throws.
bool extract_msi_files(int package_fd, int folder_fd, std::chrono::milliseconds limit,
                       const std::string& msiextract = "/usr/bin/msiextract") noexcept;

} // namespace vtc::platform
