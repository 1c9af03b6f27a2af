#pragma once

// A folder only this user can change, and files written into it as new files: an exclusive
// temporary name, the bytes, fsync, then a rename over the final name. A file is never rewritten
// in place, so a descriptor held on an earlier version keeps reading the bytes that were checked
// through it. Everything works on descriptors; a name is resolved once, without following a
// link. One implementation per platform (private_files_posix.cpp).

#include "platform/files/file.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vtc::platform {

// The folder, opened without following a link in its last component: a directory owned by the
// effective user that neither group nor others may write. Empty otherwise.
UniqueFd open_private_folder(const std::filesystem::path& folder) noexcept;

// Creates the folder as owner-only (0700, missing parents too) unless it exists, then opens it as
// open_private_folder does. An existing folder keeps its permissions; one that others may change
// is refused.
UniqueFd ensure_private_folder(const std::filesystem::path& folder) noexcept;

// Makes the folder `name` (one component) in the folder, owner-only, and opens it for reading its
// entries. Empty when something is there already or it cannot be made.
UniqueFd make_private_folder_in(int folder, std::string_view name) noexcept;

// The folder `name` (one component) in the folder, opened for reading its entries, never through
// a link. Empty for anything else.
UniqueFd open_folder_in(int folder, std::string_view name) noexcept;

enum class FolderEntry { missing, regular, directory, symbolic_link, other, error };

// What `name` (one component) in the folder is, without following a link.
FolderEntry folder_entry(int folder, std::string_view name) noexcept;

// The regular file `name` (one component) in the folder, open for reading, never through a link
// and never blocking on a FIFO. Empty for anything else.
UniqueFd open_regular_file_in(int folder, std::string_view name) noexcept;

// Writes `bytes` as a new file with `mode` and renames it over `name` in the folder; the change is
// made durable. The temporary has a writer's temporary name (file.h), and what writers that died
// mid-write left in the folder is removed first. Returns a read-only descriptor of the very file
// written; empty on failure, with the temporary file removed and whatever was at `name` left as it
// was.
UniqueFd write_new_file(int folder, std::string_view name, std::span<const std::uint8_t> bytes,
                        unsigned mode) noexcept;

// As write_new_file, with the whole content of the regular file open at `source` (read from its
// start; the source's position is not used).
UniqueFd copy_to_new_file(int folder, std::string_view name, int source, unsigned mode) noexcept;

// The running program's own path as the kernel has it; empty when it cannot be told or the file
// was removed or replaced since the program started.
std::string current_executable_path() noexcept;

// "/proc/self/fd/<fd>": a name a tool can open to read the very file held at `fd`.
std::string descriptor_path(int fd);

} // namespace vtc::platform
