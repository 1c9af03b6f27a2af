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
// of at most 64 MiB with one link, inside the imported-activities folder, reached from the
// user's data folder without a symbolic link on the way (the data folder itself is the user's
// configuration, links and all), and answers the kernel's own path of the opened file. Every
// descriptor it opens stays open until it has answered.
// Paths are checked as plugin_services/verified_paths.h says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

inline constexpr std::size_t kImportAnswerMaxBytes = 8192;
inline constexpr std::uint64_t kImportedFitMaxBytes = 67108864; // 64 MiB

// The answer line for `path`, LF included; no value for a path that is not valid UTF-8, holds a
// byte below 0x20, or makes the line longer than 8192 bytes.
std::optional<std::string> format_import_answer(std::string_view path);
// Writes the answer line to `fd` in one write call; true only when that call wrote it whole.
bool write_import_answer(int fd, std::string_view path) noexcept;

// The final path (UTF-8) of the FIT file the answer names inside `folder`, which lies inside
// `data_folder` (the user's data folder, or "/" to follow no link at all), or empty when
// anything is refused. Never throws.
std::string read_activity_import_answer(std::string_view output, std::string_view data_folder,
                                        std::string_view folder) noexcept;

} // namespace vtc
