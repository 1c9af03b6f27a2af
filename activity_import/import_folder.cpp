#include "activity_import/import_folder.h"

#include <cstdlib>

namespace vtc::activity {
namespace {

std::optional<std::filesystem::path> absolute_or_none(const char* value) {
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

const char* from_environment(const char* name) {
    return std::getenv(name);
}

} // namespace

std::optional<std::filesystem::path>
activity_import_folder(const platform::EnvironmentLookup& lookup) {
    std::optional<std::filesystem::path> data = absolute_or_none(lookup("XDG_DATA_HOME"));
    if (!data) {
        if (auto home = absolute_or_none(lookup("HOME"))) {
            data = *home / ".local" / "share";
        }
    }
    if (!data) {
        return std::nullopt;
    }
    // Links above the data folder are the system's or the user's own layout (a /home that
    // points to /var/home); the storage code refuses links from here down, so resolve them now.
    // "/a//b/" and the like would fail its component checks as well.
    std::error_code error;
    std::filesystem::path base = std::filesystem::weakly_canonical(*data, error);
    if (error) {
        base = data->lexically_normal();
    }
    return base / "Velotrace" / "ActivityImport";
}

std::optional<std::filesystem::path> activity_import_folder() {
    return activity_import_folder(from_environment);
}

std::optional<std::filesystem::path>
imported_activities_folder(const platform::EnvironmentLookup& lookup) {
    auto root = activity_import_folder(lookup);
    if (!root) {
        return std::nullopt;
    }
    return *root / kImportedActivitiesName;
}

std::optional<std::filesystem::path> imported_activities_folder() {
    return imported_activities_folder(from_environment);
}

} // namespace vtc::activity
