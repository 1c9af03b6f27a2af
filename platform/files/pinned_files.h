#pragma once

// File operations relative to open directories, for folders that must not be swapped for links
// while a program works in them. A walk starts at a base folder of the user's own configuration,
// opened once as it is configured; below it nothing follows a symbolic link at the last
// component of a name, and names are single components (no '/'). Every call answers 0 or an
// errno value and never throws.

#include "platform/files/file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vtc::platform {

// What an open file or folder is.
struct NodeInfo {
    bool directory = false;
    bool regular = false;
    bool owned_by_user = false; // owned by the effective user of this process
    std::uint64_t links = 0;
    std::uint64_t size = 0;
};

// A base folder the user's own configuration names ($HOME, $XDG_DATA_HOME, $XDG_RUNTIME_DIR):
// links on its path are the user's choice and are followed, once. The folder reached must belong
// to the user or to root, and no one else may write it: not others, nor a group other than the
// user's private one (EPERM). With `create`, missing folders on the path are made (0700): only
// below the deepest folder that exists, once every missing name passed its checks (not "." or
// "..", ENOENT; not too long, ENAMETOOLONG); a failure removes again what was made. An absolute
// path only (EINVAL). What a program makes below it is opened from the returned folder.
int open_user_base_folder(const std::filesystem::path& folder, bool create, UniqueFd& out) noexcept;
// A group as the base folder's check reads it from the group database.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members; // as listed; the primary group's users are not among them
};
// Answers the entry of a group id; false when there is none.
using GroupLookup = bool (*)(std::uint32_t group, GroupEntry& out);
// Tests only: the group database the base folder's check reads, in place of the system's;
// nullptr gives the system's back.
void set_group_lookup_for_testing(GroupLookup lookup) noexcept;
// Creates a folder only its owner can use (0700, less the umask). An existing entry gives
// EEXIST.
int make_private_directory_at(int directory, const std::string& name) noexcept;
// Opens a folder for use as a base of further calls; a link or a non-folder is refused
// (ELOOP, ENOTDIR).
int open_directory_at(int directory, const std::string& name, UniqueFd& out) noexcept;
// Opens an existing file for reading without blocking on a FIFO or device; a link is refused.
int open_file_for_reading_at(int directory, const std::string& name, UniqueFd& out) noexcept;
// Creates a new file (0600) for writing; an existing entry of that name gives EEXIST.
int create_private_file_at(int directory, const std::string& name, UniqueFd& out) noexcept;
// Describes an open file or folder.
int describe(int fd, NodeInfo& out) noexcept;
// Describes an entry without following a link; a link is reported as neither folder nor file.
int describe_at(int directory, const std::string& name, NodeInfo& out) noexcept;
// Leaves access to the owner alone: 0700 for a folder, 0600 for a file.
int restrict_to_owner(int fd, bool directory) noexcept;
// Reads until `out` is full or the file ends; `got` is the number of bytes read.
int read_fully(int fd, std::span<std::uint8_t> out, std::size_t& got) noexcept;
// Writes all of `data`; `written` is the number of bytes written (less only on failure).
int write_fully(int fd, std::span<const std::uint8_t> data, std::size_t& written) noexcept;
// Makes the content (of a file) or the entries (of a folder) durable.
int sync_descriptor(int fd) noexcept;
// Renames within one folder, replacing an existing file of the new name in one step.
int rename_at(int directory, const std::string& from, const std::string& to) noexcept;
int remove_file_at(int directory, const std::string& name) noexcept;
int remove_directory_at(int directory, const std::string& name) noexcept;

} // namespace vtc::platform
