/*
 * Installs a downloaded update. run_update_installer parses the arguments that installer_arguments
 * builds and takes the package from standard input. install_update_package copies the package into
 * a sealed memory file, checks it again and reads its product code. It then extracts the files
 * into a random staging folder inside the install root, renames them into place and records the
 * installed product. Entries below the root are opened without following links, the staging folder
 * is cleared on success and failure alike, and the result is kInstalled or kFailed with no
 * exception escaping.
 */
#include "companion/update_install.h"

#include "companion/installed_products.h"
#include "companion/update_helper.h"
#include "companion/update_package.h"
#include "companion/update_verification.h"
#include "platform/file.h"
#include "platform/install_paths.h"
#include "platform/msi_package.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc {

namespace {

using platform::UniqueFd;

// The process status values: 0 when the update is installed, 1 for any failure.
constexpr int kInstalled = 0;
constexpr int kFailed = 1;
// The time bound handed to extract_msi_files.
constexpr auto kExtractLimit = std::chrono::minutes(10);
// How deep below the staging folder the tree walks go: move_tree fails past it, remove_tree just
// stops.
constexpr int kMaxDepth = 16;
// More entries than this in one folder makes entry_names throw rather than return a partial list.
constexpr std::size_t kMaxEntries = 10000;

// Retries openat while a signal interrupts it; otherwise returns its descriptor, or -1 with errno
// set.
int open_at(int folder, const std::string& name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(folder, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The package's bytes in memory nobody can change any more: a sealed memory file.
UniqueFd sealed_copy(int package_fd, std::uint64_t size) {
    // The descriptor must name a regular file of exactly the release's size, so a file cut short
    // or grown is refused before any copying.
    struct stat status {};
    if (package_fd < 0 || ::fstat(package_fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) != size) {
        return {};
    }
    UniqueFd copy(::memfd_create("update.msi", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy) {
        return {};
    }
    // Copies in 64 KiB chunks from explicit offsets starting at 0; 150000 bytes go as 65536, 65536
    // and 18928.
    std::array<std::uint8_t, 65536> buffer{};
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        // A short read or failed write ends the copy, so a returned copy holds exactly `size`
        // bytes.
        if (platform::read_at(package_fd, done, buffer.data(), want) !=
                static_cast<std::int64_t>(want) ||
            !platform::write_all(copy.get(), buffer.data(), want)) {
            return {};
        }
        done += want;
    }
    // After these seals the memory file can no longer be written, resized or unsealed, so
    // verification and extraction read the same bytes.
    if (::fcntl(copy.get(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return {};
    }
    return copy;
}

std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and the caller's `folder` stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        throw std::runtime_error("folder");
    }
    DIR* directory = ::fdopendir(copy);
    if (directory == nullptr) {
        ::close(copy);
        throw std::runtime_error("folder");
    }
    ::rewinddir(directory);
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            const bool failed = errno != 0;
            ::closedir(directory);
            if (failed) {
                throw std::runtime_error("folder");
            }
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            if (names.size() == kMaxEntries) {
                ::closedir(directory);
                throw std::runtime_error("folder");
            }
            names.emplace_back(name);
        }
    }
}

// Best effort: entries that vanish or cannot be removed are skipped, and beyond kMaxDepth nothing
// is removed.
void remove_tree(int folder, int depth) {
    if (depth > kMaxDepth) {
        return;
    }
    for (const std::string& name : entry_names(folder)) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // A folder is emptied through a descriptor opened without following a link and then
        // removed; anything else, a link included, is unlinked itself.
        if (S_ISDIR(status.st_mode)) {
            const UniqueFd inner(
                open_at(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner) {
                remove_tree(inner.get(), depth + 1);
            }
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

// Only these two names, directly in the root, get mode 0755 in move_tree.
bool is_program(std::string_view name) {
    return name == platform::companion_program_name() || name == kInstallerProgramName;
}

// Moves every file below `from` to the same place below `to`, making folders as needed and
// never following a link on either side.
bool move_tree(int from, int to, int depth) {
    if (depth > kMaxDepth) {
        return false;
    }
    // Any entry that is neither a folder nor a regular file, or any failed step, stops the move
    // with false at once.
    for (const std::string& name : entry_names(from)) {
        struct stat status {};
        if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            // A folder that already exists in the target is reused and its other contents are left
            // alone.
            if (::mkdirat(to, name.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
            const UniqueFd source(
                open_at(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const UniqueFd target(
                open_at(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!source || !target || !move_tree(source.get(), target.get(), depth + 1)) {
                return false;
            }
        } else if (S_ISREG(status.st_mode)) {
            const UniqueFd file(open_at(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            // Depth 0 is the staging folder's top, so a file with a program's name inside a
            // subfolder still gets 0644.
            const mode_t mode = depth == 0 && is_program(name) ? 0755 : 0644;
            // Each file gets its final mode and is flushed before the rename, so the renamed file
            // is complete.
            if (!file || ::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0 ||
                ::renameat(from, name.c_str(), to, name.c_str()) != 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    ::fsync(to);
    return true;
}

// A new private folder inside the install root, for the extracted files.
std::string make_staging_folder(int root) {
    // Up to eight names are tried; only a clash (EEXIST) leads to another try, and any other
    // failure returns an empty name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::array<std::uint8_t, 8> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return {};
        }
        // The name is this prefix and 16 lower-case hex digits, two per random byte: a byte 0xa7
        // adds "a" then "7".
        std::string name = ".vtc-update-";
        static constexpr char kHex[] = "0123456789abcdef";
        for (const std::uint8_t byte : random) {
            name += kHex[byte >> 4];
            name += kHex[byte & 15];
        }
        // Mode 0700 keeps the staging folder to its owner until its files are moved out.
        if (::mkdirat(root, name.c_str(), 0700) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

} // namespace

std::vector<std::string> installer_arguments(const std::filesystem::path& install_root,
                                             const WindowsUpdateRelease& release) {
    // The order of these elements is the order run_update_installer reads them in: program,
    // option, version, build, SHA-256, size.
    return {(install_root / kInstallerProgramName).string(),
            std::string(kInstallUpdateOption),
            release.version,
            std::to_string(release.build),
            release.package_sha256,
            std::to_string(release.package_size)};
}

int install_update_package(int package_fd, const WindowsUpdateRelease& release,
                           const std::filesystem::path& install_root,
                           const UpdateTrust& trust) noexcept {
    try {
        // The release is checked before anything is read, so a package larger than
        // kMaxDownloadSize is never copied into memory.
        if (!is_installable_release(release) || release.package_size > kMaxDownloadSize ||
            install_root.empty()) {
            return kFailed;
        }
        // Whatever the caller verified, this step trusts only its own copy and its own checks.
        const UniqueFd package = sealed_copy(package_fd, release.package_size);
        if (!package || !verify_update_package(package.get(), release, trust)) {
            return kFailed;
        }
        const std::unique_ptr<platform::MsiDatabase> database =
            platform::MsiDatabase::open_read_only(package.get());
        // The product code is read from the sealed copy only after it is verified; a missing
        // database or a value that is not a registry GUID stops the install before anything is
        // written.
        const std::string product_code =
            database ? read_msi_property(*database, "ProductCode") : std::string();
        if (!is_registry_guid(product_code)) {
            return kFailed;
        }

        const UniqueFd root(::open(install_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
            return kFailed;
        }
        // Staging sits inside the root so renameat can move files into place, since renameat
        // cannot cross file systems.
        const std::string staging_name = make_staging_folder(root.get());
        if (staging_name.empty()) {
            return kFailed;
        }
        bool moved = false;
        {
            const UniqueFd staging(
                open_at(root.get(), staging_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // Extraction and moving are skipped once an earlier step fails.
            moved = staging &&
                    platform::extract_msi_files(package.get(), staging.get(), kExtractLimit) &&
                    move_tree(staging.get(), root.get(), 0);
            // Whether or not the move succeeded, the staging folder is emptied while its
            // descriptor is open and then removed; that removal's result is ignored.
            if (staging) {
                remove_tree(staging.get(), 0);
            }
        }
        ::unlinkat(root.get(), staging_name.c_str(), AT_REMOVEDIR);
        if (!moved) {
            return kFailed;
        }
        // The install counts as done only once the product record is written.
        return record_installed_product(root.get(),
                                        {trust.upgrade_code, product_code, release.version})
                   ? kInstalled
                   : kFailed;
    } catch (...) {
        return kFailed;
    }
}

int run_update_installer(std::span<const std::string> args,
                         const std::filesystem::path& install_root, const UpdateTrust& trust) {
    try {
        // Exactly six arguments in installer_arguments' order; args[0], the program path, is not
        // checked.
        if (args.size() != 6 || args[1] != kInstallUpdateOption) {
            return kFailed;
        }
        std::uint64_t build = 0;
        std::uint64_t size = 0;
        // The build must fit in int32_t, which makes the cast below exact, and the size is bounded
        // by kMaxDownloadSize.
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
        // install_update_package checks the package only through its own sealed copy of standard
        // input.
        return install_update_package(STDIN_FILENO, *release, install_root, trust);
    } catch (...) {
        return kFailed;
    }
}

} // namespace vtc
