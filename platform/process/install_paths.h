#pragma once

// Where the companion program lives and where activity imports land. The plug-in starts the
// companion from here, and the companion finds its own folders through the same functions.
//
// Build settings (CMake cache variables of the same names, see plugin_services/CMakeLists.txt):
//   VTC_INSTALL_DIR           the folder that holds the companion program; default: the install
//                             prefix's lib/velotrace
//   VTC_COMPANION_PROGRAM     the companion program's file name; default "Velodesk"

#include "platform/system/app_data.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::platform {

// The VTC_INSTALL_DIR setting, an absolute path.
std::string companion_install_folder();
// The VTC_COMPANION_PROGRAM setting, one file name.
std::string companion_program_name();

// `folder` and `name` joined by one '/' (none added when the folder ends with one); empty when
// the folder is empty.
std::string companion_program_path(std::string_view folder, std::string_view name);
// The companion program of the build settings.
std::string companion_program_path();

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
// with an absolute $HOME; no value otherwise. Not created.
std::optional<std::filesystem::path> user_data_folder();
std::optional<std::filesystem::path> user_data_folder(const EnvironmentLookup& lookup);

// Below a user data folder, the activity import's own: <data folder>/Velotrace/ActivityImport.
std::filesystem::path activity_import_folder(const std::filesystem::path& data_folder);

// The folder the companion saves imported activities in, and the only one from which the
// plug-in accepts them: <user data folder>/Velotrace/ActivityImport/ImportedActivities.
std::optional<std::filesystem::path> imported_activities_folder();
std::optional<std::filesystem::path> imported_activities_folder(const EnvironmentLookup& lookup);

} // namespace vtc::platform
