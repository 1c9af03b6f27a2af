#pragma once

// Folders and directory entries: what is at a path without following a link, the creation of
// owner-only folders, and removal. One implementation per platform (folders_posix.cpp).

#include "platform/files/file.h"

#include <filesystem>
#include <system_error>

namespace vtc::platform {

enum class EntryKind { missing, directory, regular, other, error };

// What is at `path`, without following a link in its last component. A missing component
// anywhere on the path gives missing.
EntryKind entry_kind(const std::filesystem::path& path) noexcept;

// Creates `folder` and its missing parents as owner-only folders (0700); existing folders keep
// their permissions. Only below the deepest folder that exists, and only once every missing name
// passed its checks (none is "." or "..", too long, or on a path too long); when one cannot be
// made, those made before it are removed again. True when a directory is there afterwards;
// otherwise `error` holds the reason (errc::not_a_directory when something else is in the way).
bool create_private_folders(const std::filesystem::path& folder, std::error_code& error) noexcept;

// Takes group and other permissions away from a folder this user owns (not through a link);
// folders of other users are left alone.
void keep_folder_private(const std::filesystem::path& folder) noexcept;

// The folder at `path` (links on the way followed), open for working below it. Empty when it is
// not a folder or cannot be opened.
UniqueFd open_folder(const std::filesystem::path& path) noexcept;

// Whether this process may create, replace and remove entries in the folder: the superuser
// always, anyone else when the folder lets them write to it.
bool may_change_folder(const std::filesystem::path& folder) noexcept;

// Removes a file, a link or an empty folder; a missing entry is no error.
bool remove_entry(const std::filesystem::path& path) noexcept;

} // namespace vtc::platform
