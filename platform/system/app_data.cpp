/*
 * Picks the per-user application-data folder from an injectable environment lookup, trying each
 * variable in turn and accepting only a non-empty absolute value; the no-argument form reads the
 * process's own environment.
 */
#include "platform/system/app_data.h"

#include <cstdlib>

namespace vtc::platform {

const char* process_environment(const char* name) {
    return std::getenv(name);
}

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

std::optional<std::filesystem::path> app_data_folder(const EnvironmentLookup& lookup) {
    if (auto appdata = absolute_or_none(lookup("APPDATA"))) {
        return appdata;
    }
    if (auto xdg = absolute_or_none(lookup("XDG_CONFIG_HOME"))) {
        return xdg;
    }
    if (auto home = absolute_or_none(lookup("HOME"))) {
        // Only HOME gets a suffix, so HOME=/home/u gives /home/u/.config.
        return *home / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> app_data_folder() {
    return app_data_folder(process_environment);
}

} // namespace vtc::platform
