#pragma once

// The plug-in's reading of the answer line the companion writes when the user imported an
// activity (its format: model/import_answer.h).
//
// The reader trusts neither the text nor the file system: it accepts only a ".fit" regular file
// of at most 64 MiB with one link, inside the imported-activities folder, reached from the
// user's data folder without a symbolic link on the way (the data folder itself is the user's
// configuration, links and all), and answers the kernel's own path of the opened file. Every
// descriptor it opens stays open until it has answered.
// Paths are checked as plugin_services/verified_paths.h says.

#include "model/import_answer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vtc {

inline constexpr std::uint64_t kImportedFitMaxBytes = 67108864; // 64 MiB

// The final path (UTF-8) of the FIT file the answer names inside `folder`, which lies inside
// `data_folder` (the user's data folder, or "/" to follow no link at all), or empty when
// anything is refused. Never throws.
std::string read_activity_import_answer(std::string_view output, std::string_view data_folder,
                                        std::string_view folder) noexcept;

} // namespace vtc
