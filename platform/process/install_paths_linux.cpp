/*
 * Gives the companion program's location from build-time defaults and derives the user's data
 * folders from the environment. The no-argument forms read the process environment, and the lookup
 * forms take another source.
 */
#include "platform/process/install_paths.h"

#ifndef VTC_INSTALL_DIR
// Used only when the build defines no value of its own.
#define VTC_INSTALL_DIR "/usr/local/lib/velotrace"
#endif
#ifndef VTC_COMPANION_PROGRAM
#define VTC_COMPANION_PROGRAM "Velodesk"
#endif

namespace vtc::platform {

std::string companion_install_folder() {
    return VTC_INSTALL_DIR;
}

std::string companion_program_name() {
    return VTC_COMPANION_PROGRAM;
}

// Example: "/opt/v" and "Velodesk" give "/opt/v/Velodesk", and "/opt/v/" gives the same with no
// second slash; an empty folder gives an empty path.
std::string companion_program_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) {
        return {};
    }
    std::string path(folder);
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::string companion_program_path() {
    return companion_program_path(companion_install_folder(), companion_program_name());
}

std::optional<std::filesystem::path> user_data_folder(const EnvironmentLookup& lookup) {
    // A value that absolute_or_none rejects falls through to HOME.
    if (auto data = absolute_or_none(lookup("XDG_DATA_HOME"))) {
        return data;
    }
    if (auto home = absolute_or_none(lookup("HOME"))) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_data_folder() {
    return user_data_folder(process_environment);
}

std::filesystem::path activity_import_folder(const std::filesystem::path& data_folder) {
    return data_folder / "Velotrace" / "ActivityImport";
}

std::optional<std::filesystem::path> imported_activities_folder(const EnvironmentLookup& lookup) {
    // With no data folder, there is no import folder either.
    auto folder = user_data_folder(lookup);
    if (!folder) {
        return std::nullopt;
    }
    return activity_import_folder(*folder) / "ImportedActivities";
}

std::optional<std::filesystem::path> imported_activities_folder() {
    return imported_activities_folder(process_environment);
}

} // namespace vtc::platform
