#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vtc::platform {

// Looks up one environment variable; returns nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The per-user application-data folder: $APPDATA when set and non-empty, else
// $XDG_CONFIG_HOME, else $HOME/.config. A candidate that is not an absolute path is skipped;
// when none gives one the result is empty. The folder is not created.
std::optional<std::filesystem::path> app_data_folder();
std::optional<std::filesystem::path> app_data_folder(const EnvironmentLookup& lookup);

// The process's own environment, as an EnvironmentLookup.
const char* process_environment(const char* name);

// A looked-up value as a path: none when it is missing, empty or not absolute.
std::optional<std::filesystem::path> absolute_or_none(const char* value);

} // namespace vtc::platform
