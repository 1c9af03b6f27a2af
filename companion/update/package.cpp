/*
 * Stages an update release and stops at the first failure. It refuses releases that are not newer
 * or are too large, downloads the package over the preferred route with at most one fail-over, and
 * checks status, length and SHA-256 in memory. It then writes the package as a new file in the
 * private update folder and verifies it through that descriptor. Last, it verifies the running
 * program's detached signature, copies program and signature beside the package and verifies the
 * copy. Two process-wide download clients are made once; an override replaces them and the
 * regional route choice, and any exception ends as an empty result.
 */
#include "companion/update/package.h"

#include "companion/update/verification.h"
#include "net/hosts.h"
#include "platform/files/folders.h"
#include "platform/files/private_files.h"
#include "platform/process/install_paths.h"
#include "platform/system/regional.h"

#include <atomic>
#include <stdexcept>

namespace vtc {

namespace {

using windows_http::Client;
using windows_http::NetworkRoute;
using windows_http::Result;
using windows_http::ResultKind;

// A non-null override primary switches both client lookup and route choice to these override
// slots.
std::atomic<Client*> g_override_primary{nullptr};
std::atomic<Client*> g_override_alternate{nullptr};
std::atomic<bool> g_override_prefer_alternate{false};

// A client that cannot be made is kept as null, which a download attempt reports as InternalError.
Client* create_download_client(NetworkRoute route) noexcept {
    try {
        return Client::create(download_client_config(route)).release();
    } catch (...) {
        return nullptr;
    }
}

struct DownloadClients {
    Client* primary = nullptr;
    Client* alternate = nullptr;
};

// Made once, Primary first, and never destroyed: a worker may still use them while the
// process ends.
const DownloadClients& download_clients() {
    static const DownloadClients clients{create_download_client(NetworkRoute::Primary),
                                         create_download_client(NetworkRoute::Alternate)};
    return clients;
}

Client* download_client(NetworkRoute route) {
    // With an override the alternate slot is returned as stored, even when it is null.
    if (Client* primary = g_override_primary.load()) {
        return route == NetworkRoute::Alternate ? g_override_alternate.load() : primary;
    }
    const DownloadClients& clients = download_clients();
    return route == NetworkRoute::Alternate ? clients.alternate : clients.primary;
}

bool prefers_alternate_download_route() {
    if (g_override_primary.load() != nullptr) {
        return g_override_prefer_alternate.load();
    }
    // An unreadable time zone key name leaves the Primary route preferred.
    std::wstring key;
    if (!platform::time_zone_key_name(key)) {
        return false;
    }
    return windows_http::is_alternate_region(key, platform::user_geo_id());
}

bool should_fail_over(const Result& result) {
    // Fail over on errors before an answer and on a 404 or 5xx answer; any other status or result
    // kind ends the download.
    switch (result.kind) {
    case ResultKind::InternalError:
    case ResultKind::TimedOut:
    case ResultKind::TransportError:
        return true;
    case ResultKind::Completed:
        return result.status == 404 || result.status >= 500;
    default:
        return false;
    }
}

std::wstring widen(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The program's own file and its detached signature, both open.
struct SignedProgram {
    platform::UniqueFd program;
    platform::UniqueFd signature;
};

std::optional<SignedProgram> open_signed_program(const std::string& path) {
    // Only an absolute path with a file name is accepted; both files are opened through one folder
    // descriptor, and either one failing returns none.
    const std::filesystem::path program(path);
    if (!program.is_absolute() || !program.has_filename()) {
        return std::nullopt;
    }
    const platform::UniqueFd folder = platform::open_folder(program.parent_path());
    const std::string name = program.filename().string();
    SignedProgram opened;
    opened.program = platform::open_regular_file_in(folder.get(), name);
    opened.signature =
        platform::open_regular_file_in(folder.get(), name + std::string(kSignatureSuffix));
    if (!opened.program || !opened.signature) {
        return std::nullopt;
    }
    return opened;
}

// Nothing but a plain file (or nothing) may stand where a new file goes.
bool is_free_for_file(int folder, std::string_view name) {
    const platform::FolderEntry entry = platform::folder_entry(folder, name);
    return entry == platform::FolderEntry::missing || entry == platform::FolderEntry::regular;
}

} // namespace

std::optional<std::filesystem::path> update_folder_path() {
    auto folder = platform::user_data_folder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / kUpdateFolderName;
}

windows_http::ClientConfig download_client_config(NetworkRoute route) {
    windows_http::ClientConfig config;
    config.user_agent = L"Velotrace/1.0";
    // The per-request limit set in download_request narrows max_response_body to the package size.
    config.host = route == NetworkRoute::Alternate ? std::wstring(hosts::kAlternateApiHost)
                                                   : widen(hosts::kDownloadHost);
    config.port = 443;
    config.https = true;
    config.max_request_body = 1024;
    config.max_response_body = kMaxDownloadSize;
    config.timeout_ms = 15000;
    return config;
}

windows_http::Request download_request(const WindowsUpdateRelease& release, std::string_view url,
                                       std::chrono::steady_clock::time_point now) {
    constexpr std::size_t kAfterScheme = 8; // "https://"
    // The path search starts after the eighth byte, so a URL of eight bytes or fewer, or with no
    // later '/', throws.
    const std::size_t slash =
        url.size() > kAfterScheme ? url.find('/', kAfterScheme) : std::string_view::npos;
    if (slash == std::string_view::npos) {
        throw std::invalid_argument("package URL without a path");
    }
    windows_http::Request request;
    request.method = windows_http::Method::Get;
    request.path = widen(url.substr(slash));
    request.max_response_bytes = release.package_size;
    request.deadline = now + kDownloadDeadline;
    return request;
}

void override_download_clients(Client* primary, Client* alternate, bool prefer_alternate) noexcept {
    // Primary is stored last, so a reader that sees the new primary also sees the alternate and
    // the preference stored before it.
    g_override_alternate.store(alternate);
    g_override_prefer_alternate.store(prefer_alternate);
    g_override_primary.store(primary);
}

PrepareEnvironment product_prepare_environment() {
    PrepareEnvironment environment;
    environment.folder = update_folder_path();
    environment.executable_path = platform::current_executable_path();
    environment.trust = product_update_trust();
    return environment;
}

std::shared_ptr<WindowsPreparedUpdate>
prepare_windows_update(const WindowsUpdateRelease& release, int installed_build,
                       windows_http::CancellableWait& wait,
                       const WindowsUpdateProgressCallback& progress, int* http_status) {
    // The product environment is built inside the try, so a failure there also yields an empty
    // result.
    try {
        return prepare_windows_update(release, installed_build, wait, progress, http_status,
                                      product_prepare_environment());
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<WindowsPreparedUpdate>
prepare_windows_update(const WindowsUpdateRelease& release, int installed_build,
                       windows_http::CancellableWait& wait,
                       const WindowsUpdateProgressCallback& progress, int* http_status,
                       const PrepareEnvironment& environment) {
    try {
        // Reset first, so every early return leaves 0; only a completed final attempt sets it
        // again.
        if (http_status != nullptr) {
            *http_status = 0;
        }
        // Refuses before any network use when the release is not installable, is not newer after
        // normalization, or exceeds kMaxDownloadSize.
        if (!is_installable_release(release) ||
            normalize_build_number(installed_build) >= normalize_build_number(release.build) ||
            release.package_size > kMaxDownloadSize) {
            return nullptr;
        }
        download_clients();

        auto download = [&](NetworkRoute route) -> Result {
            const std::string url = package_url_for_route(release, route);
            Client* client = download_client(route);
            // A missing client or an empty URL counts as InternalError, so the other route is
            // still tried.
            if (client == nullptr || url.empty()) {
                Result none;
                none.kind = ResultKind::InternalError;
                return none;
            }
            windows_http::Request request =
                download_request(release, url, std::chrono::steady_clock::now());
            if (progress) {
                const std::uint64_t size = release.package_size;
                // Each attempt restarts the report at 0 of the announced size.
                progress({WindowsUpdateProgress::Downloading, 0, size});
                request.on_progress = [&progress, size](std::uint64_t received) {
                    progress({WindowsUpdateProgress::Downloading, received, size});
                };
            }
            return wait.perform(*client, std::move(request));
        };

        const NetworkRoute preferred =
            prefers_alternate_download_route() ? NetworkRoute::Alternate : NetworkRoute::Primary;
        Result result = download(preferred);
        // The second result replaces the first whatever it is: a 503 followed by a timeout ends
        // with no status.
        if (should_fail_over(result)) {
            result = download(preferred == NetworkRoute::Alternate ? NetworkRoute::Primary
                                                                   : NetworkRoute::Alternate);
        }
        if (result.kind != ResultKind::Completed) {
            return nullptr;
        }
        if (http_status != nullptr) {
            *http_status = static_cast<int>(result.status);
        }
        // Any status but 200, or a body of another length, is refused.
        if (result.status != 200 || result.body.size() != release.package_size) {
            return nullptr;
        }
        if (progress) {
            progress(
                {WindowsUpdateProgress::Verifying, release.package_size, release.package_size});
        }
        // Checked while the bytes are only in memory, so a mismatching package is never written to
        // the folder.
        if (package_sha256_hex(result.body.data(), result.body.size()) != release.package_sha256) {
            return nullptr;
        }

        auto prepared = std::make_shared<WindowsPreparedUpdate>();
        prepared->release = release;
        if (!environment.folder || environment.folder->empty()) {
            return nullptr;
        }
        prepared->folder = environment.folder->string();
        // Made or opened owner-only; a negative descriptor means refused, as does a non-plain
        // entry under the package name.
        prepared->folder_handle = platform::ensure_private_folder(*environment.folder);
        const int folder = prepared->folder_handle.get();
        if (folder < 0 || !is_free_for_file(folder, kPackageFileName)) {
            return nullptr;
        }
        // A new file: a descriptor still held on an earlier package keeps its bytes.
        prepared->package_handle =
            platform::write_new_file(folder, kPackageFileName, result.body, 0600);
        // Frees the in-memory body before the file is read back for verification.
        result.body = {};
        result.body.shrink_to_fit();
        // Verified through the descriptor that wrote it, so the kept handle refers to the bytes
        // that passed.
        if (!prepared->package_handle ||
            !verify_update_package(prepared->package_handle.get(), release, environment.trust)) {
            return nullptr;
        }

        const std::optional<SignedProgram> own = open_signed_program(environment.executable_path);
        // The running program must verify before it is copied, so the helper is a copy of a
        // program signed with the pinned key.
        if (!own || !verify_program_signature(own->program.get(), own->signature.get(),
                                              environment.trust)) {
            return nullptr;
        }
        const std::string helper_signature =
            std::string(kHelperFileName) + std::string(kSignatureSuffix);
        if (!is_free_for_file(folder, kHelperFileName) ||
            !is_free_for_file(folder, helper_signature)) {
            return nullptr;
        }
        // The signature is copied first (0600), then the helper (0700, owner-executable), each as
        // a new file; the copy is verified from these descriptors, not the originals.
        const platform::UniqueFd copied_signature =
            platform::copy_to_new_file(folder, helper_signature, own->signature.get(), 0600);
        prepared->helper_handle =
            platform::copy_to_new_file(folder, kHelperFileName, own->program.get(), 0700);
        if (!copied_signature || !prepared->helper_handle ||
            !verify_program_signature(prepared->helper_handle.get(), copied_signature.get(),
                                      environment.trust)) {
            return nullptr;
        }
        // The copied signature closes on return; the prepared update keeps the folder, package and
        // helper descriptors open.
        return prepared;
    } catch (...) {
        return nullptr;
    }
}

} // namespace vtc
