#pragma once

#include "platform/system/app_data.h"

#include <filesystem>
#include <vector>

namespace vtc::platform {

// The editing host's own log files that name its interface language, in the order they are
// to be consulted: its main log first, then its debug log. Empty when the environment names
// no home for them.
std::vector<std::filesystem::path> host_language_log_files(const EnvironmentLookup& lookup);

} // namespace vtc::platform
