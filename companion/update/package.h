#pragma once

// Staging an update: the package is downloaded from the maker's download host (or the
// alternate API host, by region or after a failure), accepted only as a complete 200 answer of
// exactly the announced size and SHA-256, written as a new "update.msi" into the user's update
// folder and verified there; then the running program's own signature is verified, the program
// is copied beside the package as "VTCUpdateHelper.exe" (with its signature) and the copy is
// verified. The prepared update holds descriptors of the folder, the package and the helper
// copy as they were verified, for as long as it lives.
//
// The update folder is <user data folder>/VelotraceUpdates ($XDG_DATA_HOME, else
// ~/.local/share): owner-only when made, refused when it is a link, belongs to someone else or
// others may write to it. Nothing here deletes what it wrote.

#include "companion/update/controller.h"
#include "companion/update/trust.h"
#include "net/api_route.h"
#include "net/cancellable_wait.h"
#include "net/update_manifest.h"
#include "platform/files/file.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

struct WindowsPreparedUpdate {
    WindowsUpdateRelease release;
    std::string folder;                // the update folder, no trailing '/'
    platform::UniqueFd folder_handle;  // the update folder
    platform::UniqueFd package_handle; // "update.msi", the very file that was verified
    platform::UniqueFd helper_handle;  // "VTCUpdateHelper.exe", the very file that was verified
};

inline constexpr std::string_view kUpdateFolderName = "VelotraceUpdates";
inline constexpr std::string_view kPackageFileName = "update.msi";
inline constexpr std::string_view kHelperFileName = "VTCUpdateHelper.exe";
// The largest package this program downloads (the manifest allows more).
inline constexpr std::uint64_t kMaxDownloadSize = 67108864;
inline constexpr auto kDownloadDeadline = std::chrono::seconds(600);

// <user data folder>/VelotraceUpdates; none without a user data folder.
std::optional<std::filesystem::path> update_folder_path();

// The configuration of the download client of a route: Primary talks to the download host,
// Alternate to the alternate API host.
windows_http::ClientConfig download_client_config(windows_http::NetworkRoute route);

// The request of one download attempt for `url` (the package address on a route): GET of the
// path from the first '/' after "https://", the package size as the response limit, a deadline
// 600 s after `now`. Throws std::invalid_argument for a URL without a path.
windows_http::Request download_request(const WindowsUpdateRelease& release, std::string_view url,
                                       std::chrono::steady_clock::time_point now);

// Lets clients over another backend stand in for the two process-wide download clients (tests);
// `prefer_alternate` replaces the regional rule. A null primary removes the override. Install
// before any download runs.
void override_download_clients(windows_http::Client* primary, windows_http::Client* alternate,
                               bool prefer_alternate) noexcept;

// Where staging takes place and what it trusts.
struct PrepareEnvironment {
    std::optional<std::filesystem::path> folder; // the update folder
    std::string executable_path;                 // the running program, copied as the helper
    UpdateTrust trust;
};

// The update folder, the running program and the build's trust values.
PrepareEnvironment product_prepare_environment();

// Stages the release; empty on any failure (never throws). `progress` may be empty; it is
// called on this thread and on the HTTP client's thread. `http_status`, when given, is 0 unless
// the final download attempt completed, then its HTTP status.
std::shared_ptr<WindowsPreparedUpdate>
prepare_windows_update(const WindowsUpdateRelease& release, int installed_build,
                       windows_http::CancellableWait& wait,
                       const WindowsUpdateProgressCallback& progress, int* http_status);
std::shared_ptr<WindowsPreparedUpdate>
prepare_windows_update(const WindowsUpdateRelease& release, int installed_build,
                       windows_http::CancellableWait& wait,
                       const WindowsUpdateProgressCallback& progress, int* http_status,
                       const PrepareEnvironment& environment);

} // namespace vtc
