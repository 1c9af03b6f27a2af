#pragma once

// Paths that come from outside (the companion's answer) or lead to a program we start are
// opened one folder at a time, never following a symbolic link, and the descriptors are held
// while they are checked and used, so nothing can be swapped in between. The walk starts at "/",
// or at a base folder of the user's own configuration (the user's data folder), whose links are
// the user's and followed once (platform::open_user_base_folder).
//
// Paths here are the plain absolute form: "/" followed by non-empty components separated by
// single slashes, none of them "." or "..", no control character (below 0x20, or 0x7F), no
// backslash, valid UTF-8, 2 to 4095 bytes.

#include "platform/files/file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

bool is_plain_absolute_path(std::string_view path) noexcept;
// `path` lies below `folder`: it starts with the folder's bytes, then '/', then at least one
// more byte.
bool is_inside_folder(std::string_view path, std::string_view folder) noexcept;
// The name ends in ".fit", in any case.
bool has_fit_extension(std::string_view path) noexcept;

// Descriptors of the start ("/" or a base folder) and of every folder down to a given one, in
// that order; while they are held, none of those folders can be swapped for another.
using DirectoryChain = std::vector<platform::UniqueFd>;

// Opens the chain of a plain absolute path from "/", refusing symbolic links and anything that
// is not a folder; empty on any failure.
DirectoryChain open_directory_chain(std::string_view path) noexcept;
// The same from `base`, a plain absolute path of a base folder of the user's ("/" is one too);
// `path` is `base` or lies inside it. The base is not made when missing.
DirectoryChain open_directory_chain(std::string_view base, std::string_view path) noexcept;

// A folder (directory true) or a regular file with exactly one link (directory false); never a
// symbolic link.
bool check_disk_object(int fd, bool directory) noexcept;

// The companion program, opened for reading through its folder's chain: a regular file with one
// link, reached without a symbolic link. Keep it whole while the program starts.
struct VerifiedProgram {
    DirectoryChain folder; // the install folder's chain; its last descriptor is the folder
    platform::UniqueFd program;
    std::string path; // folder and name joined
};

// No value when the folder or the program does not pass.
std::optional<VerifiedProgram> open_verified_program(std::string_view folder,
                                                     std::string_view name) noexcept;

} // namespace vtc
