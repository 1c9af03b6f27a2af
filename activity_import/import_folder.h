#pragma once

// Where the activity import keeps its credentials and the FIT files it hands to the plug-in.
// The plug-in's launcher accepts only files inside imported_activities_folder(), so both sides
// take the folder from here.

#include "platform/app_data.h"

#include <filesystem>
#include <optional>

namespace vtc::activity {

// The per-user data folder + "Velotrace/ActivityImport": $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share, with the links of the existing part of that data folder
// resolved. Empty when neither gives an absolute path. Creates nothing.
std::optional<std::filesystem::path> activity_import_folder();
std::optional<std::filesystem::path>
activity_import_folder(const platform::EnvironmentLookup& lookup);

// activity_import_folder() + "ImportedActivities".
std::optional<std::filesystem::path> imported_activities_folder();
std::optional<std::filesystem::path>
imported_activities_folder(const platform::EnvironmentLookup& lookup);

inline constexpr const char* kImportedActivitiesName = "ImportedActivities";
inline constexpr const char* kImportedFileName = "activity.fit";

} // namespace vtc::activity
