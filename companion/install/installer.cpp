#include "companion/install/installer.h"

#include "companion/install/helper.h"
#include "companion/install/installed_products.h"
#include "companion/update/package.h"
#include "companion/update/verification.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/install_paths.h"
#include "platform/msi_package.h"
#include "platform/private_files.h"
#include "platform/safe_path.h"
#include "platform/sealed_memory.h"
#include "platform/standard_streams.h"

#include <algorithm>

namespace vtc {

namespace {

using platform::UniqueFd;

constexpr int kInstalled = 0;
constexpr int kFailed = 1;
constexpr auto kExtractLimit = std::chrono::minutes(10);

bool is_program(std::string_view path) {
    return path == platform::companion_program_name() || path == kInstallerProgramName;
}

unsigned installed_file_mode(std::string_view path) {
    return is_program(path) ? 0755 : 0644;
}

// A plain file at `relative` below the folder, reached without following a link.
bool is_plain_file_below(int folder, std::string_view relative) {
    UniqueFd current;
    int at = folder;
    while (true) {
        const std::size_t slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (slash == std::string_view::npos) {
            return platform::folder_entry(at, name) == platform::FolderEntry::regular;
        }
        UniqueFd next = platform::open_subdirectory(at, name);
        if (!next) {
            return false;
        }
        current = std::move(next);
        at = current.get();
        relative.remove_prefix(slash + 1);
    }
}

} // namespace

std::vector<std::string> installer_arguments(const std::filesystem::path& install_root,
                                             const WindowsUpdateRelease& release) {
    return {(install_root / kInstallerProgramName).string(),
            std::string(kInstallUpdateOption),
            release.version,
            std::to_string(release.build),
            release.package_sha256,
            std::to_string(release.package_size)};
}

bool has_installed_layout(int folder) noexcept {
    try {
        if (folder < 0 || !is_plain_file_below(folder, platform::companion_program_name())) {
            return false;
        }
        return std::all_of(
            kInstalledLayoutFiles.begin(), kInstalledLayoutFiles.end(),
            [folder](std::string_view file) { return is_plain_file_below(folder, file); });
    } catch (...) {
        return false;
    }
}

int install_update_package(int package_fd, const WindowsUpdateRelease& release,
                           const std::filesystem::path& install_root, const UpdateTrust& trust,
                           const platform::FolderUpdateProbe& probe) noexcept {
    try {
        if (!is_installable_release(release) || release.package_size > kMaxDownloadSize ||
            install_root.empty()) {
            return kFailed;
        }
        // Whatever the caller verified, this step trusts only its own copy and its own checks.
        const UniqueFd package = platform::sealed_copy(package_fd, release.package_size);
        if (!package || !verify_update_package(package.get(), release, trust)) {
            return kFailed;
        }
        const std::unique_ptr<platform::MsiDatabase> database =
            platform::MsiDatabase::open_read_only(package.get());
        const std::string product_code =
            database ? read_msi_property(*database, "ProductCode") : std::string();
        if (!is_registry_guid(product_code)) {
            return kFailed;
        }

        const UniqueFd root = platform::open_folder(install_root);
        if (!root) {
            return kFailed;
        }
        // What an earlier run left when it was stopped is finished first.
        const std::unique_ptr<platform::FolderUpdate> update =
            platform::FolderUpdate::begin(root.get(), probe);
        if (!update) {
            return kFailed;
        }
        // Staged and checked complete before anything in the install root changes; the record
        // is switched last.
        const std::string record = installed_products_with(
            root.get(), {trust.upgrade_code, product_code, release.version});
        if (record.empty() ||
            !platform::extract_msi_files(package.get(), update->staging(), kExtractLimit) ||
            !has_installed_layout(update->staging()) ||
            !platform::write_new_file(
                update->staging(), kInstalledProductsFileName,
                {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}, 0644)) {
            return kFailed;
        }
        return update->commit(installed_file_mode, kInstalledProductsFileName) ? kInstalled
                                                                               : kFailed;
    } catch (...) {
        return kFailed;
    }
}

int run_update_installer(std::span<const std::string> args,
                         const std::filesystem::path& install_root, const UpdateTrust& trust) {
    try {
        if (args.size() != 6 || args[1] != kInstallUpdateOption) {
            return kFailed;
        }
        std::uint64_t build = 0;
        std::uint64_t size = 0;
        if (!parse_decimal_argument(args[3], 2147483647, build) ||
            !parse_decimal_argument(args[5], kMaxDownloadSize, size) ||
            !is_printable_ascii(args[2]) || !is_printable_ascii(args[4])) {
            return kFailed;
        }
        const std::optional<WindowsUpdateRelease> release =
            rebuild_release(args[2], static_cast<std::int32_t>(build), args[4], size);
        if (!release) {
            return kFailed;
        }
        return install_update_package(platform::standard_input(), *release, install_root, trust);
    } catch (...) {
        return kFailed;
    }
}

} // namespace vtc
