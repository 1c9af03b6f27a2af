// The few file operations that FIT source reading, collecting and the atomic
// writer need, behind one small interface so that their logic stays free of
// platform calls. One implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace vtc::internal {

// What identifies a file and its state.
struct FileRecord {
    bool directory = false;
    std::uint64_t device = 0;
    std::uint64_t file_index = 0;
    std::uint64_t size = 0;
    std::int64_t last_write = 0; // 100-nanosecond units since 1601-01-01 UTC
};

bool same_file(const FileRecord& a, const FileRecord& b) noexcept;
// Same file with the same size and last-write time.
bool same_unchanged_file(const FileRecord& a, const FileRecord& b) noexcept;

bool file_record(int fd, FileRecord& out) noexcept;
// Follows links, as opening the path again would.
bool file_record(const std::filesystem::path& path, FileRecord& out) noexcept;

// Reads up to `size` bytes at `offset`, retrying short reads until the end of
// the file. Returns the count read, or -1 on an error.
std::int64_t read_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;
bool write_all(int fd, const std::uint8_t* data, std::size_t size) noexcept;
bool flush_to_disk(int fd) noexcept;

// Creates a new file exclusively, owner read/write only, not inherited by child
// processes. `error` is errc::file_exists when the name is taken.
platform::UniqueFd create_new_file(const std::filesystem::path& path,
                                   std::error_code& error) noexcept;

// Opens a file for writing, creating it owner-only or truncating it; refuses
// to follow a symbolic link as the last path element.
platform::UniqueFd open_for_overwrite(const std::filesystem::path& path,
                                      std::error_code& error) noexcept;

// Moves `from` to `to` only when `to` does not exist; errc::file_exists otherwise.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error) noexcept;
// Moves `from` over `to` and makes the change durable.
bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& error) noexcept;
// True for errors another process may clear by itself (a busy target).
bool is_transient_rename_error(const std::error_code& error) noexcept;

bool remove_file(const std::filesystem::path& path) noexcept;

} // namespace vtc::internal
