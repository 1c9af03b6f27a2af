#pragma once

// Opening paths that come from outside without following symbolic links, one component at a
// time below a descriptor that is already held (a walk starts at a base folder,
// platform/files/pinned_files.h), so that nothing can be swapped in between the checks and the use.
// Every function here works on descriptors; none re-resolves a name.

#include "platform/files/file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::platform {

// The folder `name` (one component, no '/') inside `directory`, opened for walking only
// (O_PATH); a symbolic link, or anything that is not a folder, is refused. Empty on failure.
UniqueFd open_subdirectory(int directory, std::string_view name) noexcept;

enum class EntryAccess {
    attributes, // O_PATH: enough for fstat and for the final path; a symbolic link opens as one
    read,       // O_RDONLY: also for reading and for execveat; a symbolic link is refused
};

// The entry `name` (one component) inside `directory`, never following a symbolic link, never
// blocking on a FIFO or a device. Empty on failure.
UniqueFd open_entry(int directory, std::string_view name, EntryAccess access) noexcept;

enum class EntryType { directory, regular, symbolic_link, other };

struct EntryInfo {
    EntryType type = EntryType::other;
    std::uint64_t links = 0;
    std::uint64_t size = 0; // bytes
};

std::optional<EntryInfo> entry_info(int fd) noexcept;

// The path the kernel has for the open descriptor; empty when it cannot be told, and when the
// entry has been removed since it was opened.
std::string final_path_of(int fd) noexcept;

} // namespace vtc::platform
