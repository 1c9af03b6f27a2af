#pragma once

// The answer line the companion program writes to its standard output when the user imported
// an activity, and the plug-in's reading of it. The line crosses between the two deliverables:
//
//     {"version":1,"path":"<absolute path of the FIT file>"}  followed by one LF
//
// The path is UTF-8 with a backslash before every '"' and '\' and every other byte as it is;
// there is no space and no carriage return, and the whole line is at most 8192 bytes.
//
// The reader trusts neither the text nor the file system: it accepts only a ".fit" regular file
// of at most 64 MiB with one link, inside the imported-activities folder, reached from "/"
// without a symbolic link on the way, and answers the kernel's own path of the opened file.
// Every descriptor it opens stays open until it has answered.
//
// Paths here are the plain absolute form: "/" followed by non-empty components separated by
// single slashes, none of them "." or "..", no control character (below 0x20, or 0x7F), no
// backslash, valid UTF-8, 2 to 4095 bytes.

#include "platform/file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

inline constexpr std::size_t kImportAnswerMaxBytes = 8192;
inline constexpr std::uint64_t kImportedFitMaxBytes = 67108864; // 64 MiB

// The answer line for `path`, LF included; no value for a path that is not valid UTF-8, holds a
// byte below 0x20, or makes the line longer than 8192 bytes.
std::optional<std::string> format_import_answer(std::string_view path);
// Writes the answer line to `fd` in one write call; true only when that call wrote it whole.
bool write_import_answer(int fd, std::string_view path) noexcept;

// The final path (UTF-8) of the FIT file the answer names inside `folder`, or empty when
// anything is refused. Never throws.
std::string read_activity_import_answer(std::string_view output, std::string_view folder) noexcept;

bool is_plain_absolute_path(std::string_view path) noexcept;
// `path` lies below `folder`: it starts with the folder's bytes, then '/', then at least one
// more byte.
bool is_inside_folder(std::string_view path, std::string_view folder) noexcept;
// The name ends in ".fit", in any case.
bool has_fit_extension(std::string_view path) noexcept;

// Descriptors of "/" and of every folder down to a given one, in that order; while they are
// held, none of those folders can be swapped for another.
using DirectoryChain = std::vector<platform::UniqueFd>;

// Opens the chain of a plain absolute path, refusing symbolic links and anything that is not a
// folder; empty on any failure.
DirectoryChain open_directory_chain(std::string_view path) noexcept;

// A folder (directory true) or a regular file with exactly one link (directory false); never a
// symbolic link.
bool check_disk_object(int fd, bool directory) noexcept;

} // namespace vtc
