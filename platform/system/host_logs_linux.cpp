#include "platform/system/host_logs.h"

namespace vtc::platform {

std::vector<std::filesystem::path> host_language_log_files(const EnvironmentLookup& lookup) {
    // On Linux the host keeps its logs in the user's data folder.
    std::filesystem::path data;
    const char* xdg = lookup("XDG_DATA_HOME");
    const char* home = lookup("HOME");
    if (xdg != nullptr && *xdg == '/') {
        data = xdg;
    } else if (home != nullptr && *home == '/') {
        data = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    const auto folder = data / "DaVinciResolve" / "logs";
    return {folder / "davinci_resolve.log", folder / "ResolveDebug.txt"};
}

} // namespace vtc::platform
