#pragma once

// The package installer, the one step of an update that may need the superuser: it reads the
// package from a descriptor (its standard input), never by a name another process could swap,
// copies it into sealed memory, and has that copy verified in full (size, SHA-256, the pinned
// signature, the installer properties) and its files extracted by a child that nothing else can
// reach (companion/install/package_check.h). It stages only the folders and plain files the child
// extracted from a package it passed, refuses a release that is not newer than the installed one,
// checks that the staged files make a complete layout, and switches them and the updated
// installed-products record into place all or nothing (platform/files/folder_update.h, in a private
// workspace inside the install root): a failure, or the next run after the installer was killed,
// leaves the old files complete. Programs of the installed layout get mode 0755, every other
// file 0644.
//
// The install root is a build setting (platform/process/install_paths.h); the program never takes
// it from its command line.

#include "companion/install/installed_products.h"
#include "companion/install/package_check.h"
#include "companion/update/trust.h"
#include "net/update_manifest.h"
#include "platform/files/folder_update.h"
#include "platform/process/unprivileged_child.h"

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

// The installer program in the install root, and its option:
//   velodesk-install --vtc-install-update <version> <build> <sha256> <size>   (package on stdin)
inline constexpr std::string_view kInstallerProgramName = "velodesk-install";
inline constexpr std::string_view kInstallUpdateOption = "--vtc-install-update";

// The installed layout after the companion program itself, below the install root; an
// installation counts as complete only when all of them are plain files.
inline constexpr std::array<std::string_view, 3> kInstalledLayoutFiles = {
    "OFX/Plugins/Velotrace.ofx.bundle/Contents/Linux-x86-64/Velotrace.ofx",
    "OFX/Plugins/Velotrace.ofx.bundle/Contents/Resources/MarkActivityRegionsRuntime.lua",
    "Fusion/Scripts/Edit/Velotrace/Mark Activity Regions.lua",
};

// The installer's arguments for a release, its program path first.
std::vector<std::string> installer_arguments(const std::filesystem::path& install_root,
                                             const WindowsUpdateRelease& release);

// The companion program and every file of kInstalledLayoutFiles are plain files below the folder
// open at `folder`, reached without following a link.
bool has_installed_layout(int folder) noexcept;

// The installer's outcomes and the exit status of each: a process keeps only the low 8 bits of
// its exit code, so every status lies in 0 to 255, and none is one pkexec gives for an elevation
// refused or dismissed (126, 127).
enum class InstallerOutcome {
    installed,
    failed,
    // The release is not newer than the installed product (an installer's "another version of
    // this product is already installed"); nothing was changed.
    not_newer,
};

struct InstallerOutcomeRow {
    InstallerOutcome outcome;
    int exit_status;
    std::string_view message; // what the program tells on its standard error; empty: nothing
};

inline constexpr std::array<InstallerOutcomeRow, 3> kInstallerOutcomes = {{
    {InstallerOutcome::installed, 0, ""},
    {InstallerOutcome::failed, 1, ""},
    {InstallerOutcome::not_newer, 3,
     "this release is not newer than the installed one; nothing was changed"},
}};

constexpr const InstallerOutcomeRow& installer_outcome_row(InstallerOutcome outcome) {
    for (const InstallerOutcomeRow& row : kInstallerOutcomes) {
        if (row.outcome == outcome) {
            return row;
        }
    }
    return kInstallerOutcomes[1];
}

inline constexpr int kInstallerInstalled =
    installer_outcome_row(InstallerOutcome::installed).exit_status;
inline constexpr int kInstallerFailed = installer_outcome_row(InstallerOutcome::failed).exit_status;
inline constexpr int kInstallerNotNewer =
    installer_outcome_row(InstallerOutcome::not_newer).exit_status;

// Whether the release may replace the installed products of the upgrade code: for each, a newer
// version, or the same version of a newer build (a record without builds: only a newer version).
// Versions are compared part by part as numbers. The version is what the package's signed
// properties bind (the check insists on it); the build is only what the caller says, so it orders
// releases of one version and never outweighs a version. True when none is installed.
bool is_newer_than_installed(const WindowsUpdateRelease& release,
                             std::span<const InstalledProduct> installed,
                             std::string_view upgrade_code) noexcept;

// Installs the package read from `package_fd` (a regular file, read from its start), checked
// through `checker` with `tools`. kInstallerInstalled when the package passed and every file is
// in place and recorded; kInstallerNotNewer when the release is not newer than the installed one;
// else kInstallerFailed; the old files stay in place unless it was installed. Tests pass a probe
// to fail or stop the switch at a chosen step. Never throws.
int install_update_package(int package_fd, const WindowsUpdateRelease& release,
                           const std::filesystem::path& install_root, const UpdateTrust& trust,
                           platform::UnprivilegedRunner& checker,
                           const platform::FolderUpdateProbe& probe = {},
                           const PackageTools& tools = {}) noexcept;

// The installer program's command line (argument 1 must be "--vtc-install-update"), with the
// package on standard input: the exit status of its outcome. Never throws.
int run_update_installer(std::span<const std::string> args,
                         const std::filesystem::path& install_root, const UpdateTrust& trust,
                         platform::UnprivilegedRunner& checker, const PackageTools& tools = {});

// The installer program as a whole: run_update_installer with the package checker, the outcome's
// message on standard error; the exit status its process ends with.
int update_installer_main(std::span<const std::string> args,
                          const std::filesystem::path& install_root, const UpdateTrust& trust,
                          const PackageTools& tools = {});

} // namespace vtc
