#pragma once

// The few operating-system services the diagnostics runtime needs, shaped like the calls it
// makes on Windows: looks that never follow a link, opens that never follow one and lock the file
// against every other opener ("no sharing"), and facts about the machine.

#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::internal::diagnostics_system {

enum class EntryKind { missing, directory, regular, other, error };

// What is at `path`, without following a link in its last component. A missing component
// anywhere on the path gives missing.
EntryKind look_without_following(const std::filesystem::path& path) noexcept;

// Creates the folder and its parents (new ones 0700); false unless a directory is there after.
bool make_folders(const std::filesystem::path& path) noexcept;

// Removes a file, a link or an empty folder; a missing entry is no error.
bool remove_entry(const std::filesystem::path& path) noexcept;

enum class OpenMode {
    read_shared,       // existing file, read only; other readers allowed, writers not
    create_new,        // new file (0600), written alone; fails when anything is there
    read_write_always, // created (0600) when missing, read and written alone
};

enum class OpenStatus { ok, not_found, exists, failed };

struct OpenResult {
    platform::UniqueFd fd;
    OpenStatus status = OpenStatus::failed;
};

// Never follows a link in the last component and never blocks on a FIFO; another process
// holding a conflicting lock makes the open fail.
OpenResult open_without_following(const std::filesystem::path& path, OpenMode mode) noexcept;

// The size of a regular file; none for anything else.
std::optional<std::uint64_t> regular_file_size(int fd) noexcept;
// Reads exactly `size` bytes from the current position.
bool read_exact(int fd, char* out, std::size_t size) noexcept;
bool write_all(int fd, std::string_view bytes) noexcept;
// Replaces the whole content with `bytes`.
bool rewrite_file(int fd, std::string_view bytes) noexcept;
bool flush_file(int fd) noexcept;

// Keeps the module holding this code loaded for the rest of the process.
bool pin_this_module() noexcept;

struct MachineFacts {
    std::optional<std::uint64_t> memory_size;
    std::uint64_t processor_count = 0;
    std::string arch; // "x86_64", "arm64" or "unknown"
};
MachineFacts machine_facts() noexcept;

// Nanoseconds since 1970-01-01 UTC.
std::uint64_t unix_time_ns() noexcept;

} // namespace vtc::internal::diagnostics_system
