/*
 * Carries an update package from the command line to an installed, recorded release.
 * run_update_installer checks the six arguments and rebuilds the release. install_update_package
 * then seals a copy of the package read from standard input, opens the install root and begins a
 * folder update. It has a child check and stage the package, refuses a release that is not newer
 * than the record, writes the new record into the staging folder after checking the layout there,
 * and commits. update_installer_main adds the checker and prints the outcome's message; every
 * exception along the way becomes kInstallerFailed.
 */
#include "companion/install/installer.h"

#include "companion/install/helper.h"
#include "companion/update/package.h"
#include "platform/files/file.h"
#include "platform/files/folders.h"
#include "platform/files/private_files.h"
#include "platform/files/sealed_memory.h"
#include "platform/process/install_paths.h"
#include "platform/process/safe_path.h"
#include "platform/system/standard_streams.h"

#include <algorithm>
#include <cstdio>

namespace vtc {

namespace {

using platform::UniqueFd;

// Each outcome its own status, one the process can carry.
constexpr bool outcome_statuses_are_sound() {
    // Each row is compared only with the rows before it, so each pair is checked once; an equal
    // status or outcome makes this false, and the static_assert below stops the build.
    for (std::size_t i = 0; i < kInstallerOutcomes.size(); ++i) {
        const int status = kInstallerOutcomes[i].exit_status;
        // A status outside 0 to 255 would not survive the process exit intact, and 126 or 127
        // would read as an elevation that was refused or dismissed.
        if (status < 0 || status > 255 || status == 126 || status == 127) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (kInstallerOutcomes[j].exit_status == status ||
                kInstallerOutcomes[j].outcome == kInstallerOutcomes[i].outcome) {
                return false;
            }
        }
    }
    return true;
}
static_assert(outcome_statuses_are_sound());

bool is_program(std::string_view path) {
    // Matched by exact text, so a path that merely contains one of these names does not count as a
    // program.
    return path == platform::companion_program_name() || path == kInstallerProgramName;
}

unsigned installed_file_mode(std::string_view path) {
    // Passed to commit below as the mode of each installed file: programs executable by all, other
    // files only readable by all.
    return is_program(path) ? 0755 : 0644;
}

// A plain file at `relative` below the folder, reached without following a link.
bool is_plain_file_below(int folder, std::string_view relative) {
    // Holds the descriptor of the folder reached so far; moving the next one in closes the
    // previous one, and the caller's folder in `at` is never closed here.
    UniqueFd current;
    int at = folder;
    while (true) {
        // One path part per pass: for "OFX/Plugins/x.ofx" the loop opens OFX, then Plugins, and
        // then asks about x.ofx in the last folder.
        const std::size_t slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (slash == std::string_view::npos) {
            // Anything but FolderEntry::regular, a missing entry included, gives false.
            return platform::folder_entry(at, name) == platform::FolderEntry::regular;
        }
        UniqueFd next = platform::open_subdirectory(at, name);
        // A part that cannot be opened as a subfolder ends the walk with false.
        if (!next) {
            return false;
        }
        current = std::move(next);
        at = current.get();
        relative.remove_prefix(slash + 1);
    }
}

// The three numbers of a version ("1.2.3"); none for any other text.
std::optional<std::array<int, 3>> version_numbers(std::string_view version) {
    // Each part's value grows in the array as its digits arrive; at most three digits per part
    // keeps each number in 0 to 999.
    std::array<int, 3> numbers{};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (const char c : version) {
        if (c == '.' && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            numbers[part] = numbers[part] * 10 + (c - '0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    // Requires exactly two dots and a digit after the last one: "1.2" and "1.2." give none, and so
    // does empty text.
    if (part != 2 || digits == 0) {
        return std::nullopt;
    }
    return numbers;
}

} // namespace

bool is_newer_than_installed(const WindowsUpdateRelease& release,
                             std::span<const InstalledProduct> installed,
                             std::string_view upgrade_code) noexcept {
    // A release version that is not three numbers is never newer, even when nothing is installed.
    const auto version = version_numbers(release.version);
    if (!version) {
        return false;
    }
    // Every product under this upgrade code must be older; a single equal or newer one, or one
    // with an unreadable version, refuses the release, while products of other upgrade codes are
    // ignored.
    for (const InstalledProduct& product : installed) {
        if (product.upgrade_code != upgrade_code) {
            continue;
        }
        // A version that cannot be ordered is never overwritten by guess.
        const auto installed_version = version_numbers(product.version);
        if (!installed_version) {
            return false;
        }
        // Arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.9. With equal
        // versions, release build 7 over a recorded build 5 is newer, but over a recorded build of
        // 0 it is not.
        const bool newer =
            *version > *installed_version ||
            (*version == *installed_version && product.build > 0 && release.build > product.build);
        if (!newer) {
            return false;
        }
    }
    // Also reached when no product has this upgrade code.
    return true;
}

std::vector<std::string> installer_arguments(const std::filesystem::path& install_root,
                                             const WindowsUpdateRelease& release) {
    // The same order run_update_installer checks: program, option, version, build, digest, size.
    // The package itself is not an argument; it comes on standard input.
    return {(install_root / kInstallerProgramName).string(),
            std::string(kInstallUpdateOption),
            release.version,
            std::to_string(release.build),
            release.package_sha256,
            std::to_string(release.package_size)};
}

bool has_installed_layout(int folder) noexcept {
    try {
        // A negative descriptor is refused before any lookup; the companion program is checked
        // first, then each layout file, stopping at the first one missing.
        if (folder < 0 || !is_plain_file_below(folder, platform::companion_program_name())) {
            return false;
        }
        return std::all_of(
            kInstalledLayoutFiles.begin(), kInstalledLayoutFiles.end(),
            [folder](std::string_view file) { return is_plain_file_below(folder, file); });
    } catch (...) {
        // An allocation failure during the walk counts as an incomplete layout, so the function
        // never throws.
        return false;
    }
}

int install_update_package(int package_fd, const WindowsUpdateRelease& release,
                           const std::filesystem::path& install_root, const UpdateTrust& trust,
                           platform::UnprivilegedRunner& checker,
                           const platform::FolderUpdateProbe& probe,
                           const PackageTools& tools) noexcept {
    try {
        // A size above kMaxDownloadSize is refused before anything is copied, which bounds both
        // the sealed copy and the later digest.
        if (!is_installable_release(release) || release.package_size > kMaxDownloadSize ||
            install_root.empty()) {
            return kInstallerFailed;
        }
        // Whatever the caller verified, this step trusts only its own copy and its own checks.
        const UniqueFd package = platform::sealed_copy(package_fd, release.package_size);
        if (!package) {
            return kInstallerFailed;
        }
        const UniqueFd root = platform::open_folder(install_root);
        if (!root) {
            return kInstallerFailed;
        }
        // What an earlier run left when it was stopped is finished first.
        const std::unique_ptr<platform::FolderUpdate> update =
            platform::FolderUpdate::begin(root.get(), probe);
        if (!update) {
            return kInstallerFailed;
        }
        // Only files of a package the unreachable child passed are staged.
        const std::optional<std::string> product_code =
            check_and_stage_package(checker, package.get(), *update, release, trust, tools);
        if (!product_code) {
            return kInstallerFailed;
        }
        // An older signed package stays older, whoever hands it over again.
        std::vector<InstalledProduct> installed = recorded_products(root.get());
        if (!is_newer_than_installed(release, installed, trust.upgrade_code)) {
            // Returned after staging but before commit, so none of the staged files are switched
            // into place.
            return kInstallerNotNewer;
        }
        // Checked complete before anything in the install root changes; the record is switched
        // last. An unreadable record is replaced: the product just installed is what it must show.
        const std::string record =
            installed_products_with(std::move(installed), {trust.upgrade_code, *product_code,
                                                           release.version, release.build});
        // The layout check runs on the staging folder, and the record is written there too, so a
        // package missing a layout file fails without touching the root, and files and record are
        // committed together.
        if (record.empty() || !has_installed_layout(update->staging()) ||
            !platform::write_new_file(
                update->staging(), kInstalledProductsFileName,
                {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}, 0644)) {
            return kInstallerFailed;
        }
        // commit receives the mode function and the record's name; only its true counts as
        // installed.
        return update->commit(installed_file_mode, kInstalledProductsFileName) ? kInstallerInstalled
                                                                               : kInstallerFailed;
    } catch (...) {
        return kInstallerFailed;
    }
}

int run_update_installer(std::span<const std::string> args,
                         const std::filesystem::path& install_root, const UpdateTrust& trust,
                         platform::UnprivilegedRunner& checker, const PackageTools& tools) {
    try {
        // Exactly six arguments: the program path, the option, then version, build, digest and
        // size.
        if (args.size() != 6 || args[1] != kInstallUpdateOption) {
            return kInstallerFailed;
        }
        std::uint64_t build = 0;
        std::uint64_t size = 0;
        // The bound 2147483647 keeps the build within std::int32_t for the cast below; the size is
        // bounded as in install_update_package.
        if (!parse_decimal_argument(args[3], 2147483647, build) ||
            !parse_decimal_argument(args[5], kMaxDownloadSize, size) ||
            !is_printable_ascii(args[2]) || !is_printable_ascii(args[4])) {
            return kInstallerFailed;
        }
        const std::optional<WindowsUpdateRelease> release =
            rebuild_release(args[2], static_cast<std::int32_t>(build), args[4], size);
        if (!release) {
            return kInstallerFailed;
        }
        // Standard input is passed as a descriptor, and {} is the probe's default as declared.
        return install_update_package(platform::standard_input(), *release, install_root, trust,
                                      checker, {}, tools);
    } catch (...) {
        return kInstallerFailed;
    }
}

int update_installer_main(std::span<const std::string> args,
                          const std::filesystem::path& install_root, const UpdateTrust& trust,
                          const PackageTools& tools) {
    try {
        const std::unique_ptr<platform::UnprivilegedRunner> checker = make_package_checker();
        const int status = run_update_installer(args, install_root, trust, *checker, tools);
        // Only the not-newer row has a message, so an installed or failed run prints nothing, and
        // a status without a row prints nothing either.
        for (const InstallerOutcomeRow& row : kInstallerOutcomes) {
            if (row.exit_status == status && !row.message.empty()) {
                std::fprintf(stderr, "velodesk-install: %.*s\n",
                             static_cast<int>(row.message.size()), row.message.data());
            }
        }
        return status;
    } catch (...) {
        // An exception here, making the checker included, ends as a failure with no message.
        return kInstallerFailed;
    }
}

} // namespace vtc
