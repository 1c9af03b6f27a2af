/*
 * Carries out the update helper's run and gives the companion the means to start it.
 * run_update_helper checks the seven arguments, rebuilds the release from them and waits for the
 * companion's process to end. It then verifies the package again inside the update folder and
 * refuses while a process named resolve runs. Next it starts the installer through the
 * environment's InstallerRunner and waits for it. Afterwards it puts back a half-done folder
 * update and checks the recorded products before showing the outcome and reopening the companion.
 * SystemInstallerRunner gives the package descriptor to the installer as standard input.
 * launch_update_helper builds the matching argument vector on the companion's side.
 */
#include "companion/install/helper.h"

#include "companion/install/installer.h"
#include "companion/update/verification.h"
#include "net/hosts.h"
#include "platform/files/folder_update.h"
#include "platform/files/folders.h"
#include "platform/files/private_files.h"
#include "platform/process/child_process.h"
#include "platform/process/install_paths.h"
#include "platform/process/process_spawn.h"
#include "platform/system/system_info.h"

#include <climits>

namespace vtc {

namespace {

using platform::UniqueFd;
using row = ManagerText;

// The helper's exit codes: 0 when the update was installed, 1 for every other ending, bad
// arguments included.
constexpr int kInstalled = 0;
constexpr int kNotInstalled = 1;
// Used when the installer cannot be waited on or did not exit normally, so the outcome counts as
// not installed.
constexpr std::uint32_t kInstallerFatalError = 1603; // an installer's "fatal error"
constexpr std::uint32_t kInstalledRestart = 3010;    // installed, restart needed
constexpr std::string_view kResolveProcessName = "resolve";
// The largest 32-bit unsigned value; pids above INT_MAX still parse but are not waited on.
constexpr std::uint64_t kLargestProcessId = 4294967295;
// INT32_MAX, so a parsed build survives the std::int32_t cast in run_update_helper.
constexpr std::uint64_t kLargestBuild = 2147483647;

// Folds ASCII A-Z only; "RESOLVE" equals "resolve", while other bytes must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The helper runs from "VTCUpdateHelper.exe" in the update folder: the kernel's name for the
// running program equals the folder's canonical path and that name, byte for byte.
bool runs_from_update_folder(const UpdateHelperEnvironment& environment) {
    if (!environment.folder || environment.folder->empty()) {
        return false;
    }
    std::error_code error;
    // canonical resolves links and "..", so the comparison uses the real folder; a folder that
    // does not exist gives an error and false.
    const std::filesystem::path folder = std::filesystem::canonical(*environment.folder, error);
    // Byte-for-byte comparison; an empty executable path never matches.
    return !error && !environment.executable_path.empty() &&
           environment.executable_path == (folder / kHelperFileName).string();
}

class SystemRunningInstaller final : public RunningInstaller {
public:
    explicit SystemRunningInstaller(std::unique_ptr<platform::Process> process)
        : process_(std::move(process)) {}

    std::optional<std::uint32_t> wait(std::chrono::milliseconds limit) override {
        switch (process_->wait_for(limit)) {
        case platform::Process::WaitResult::running:
            return std::nullopt;
        case platform::Process::WaitResult::failed:
            // A failed wait is reported as the installer's fatal error, which the helper treats as
            // not installed.
            return kInstallerFatalError;
        case platform::Process::WaitResult::ended:
            break;
        }
        const platform::ProcessExit& exit = process_->exit();
        // A process ended by a signal has exited false and is reported as 1603.
        return exit.exited ? static_cast<std::uint32_t>(exit.code) : kInstallerFatalError;
    }

private:
    std::unique_ptr<platform::Process> process_;
};

class SystemInstallerRunner final : public InstallerRunner {
public:
    explicit SystemInstallerRunner(std::filesystem::path root) : root_(std::move(root)) {}

    std::unique_ptr<RunningInstaller> start(int package_fd,
                                            const WindowsUpdateRelease& release) override {
        platform::ProcessSpec spec;
        spec.arguments = installer_arguments(root_, release);
        // The first argument doubles as the program to run.
        spec.program = spec.arguments.front();
        if (!platform::may_change_folder(root_)) {
            // pkexec asks for the administrator; it refuses with 126 or 127, which the
            // outcome check treats as not installed.
            spec.program = "/usr/bin/pkexec";
            // "pkexec" becomes argv[0] and the installer's path moves to argv[1], followed by its
            // own arguments.
            spec.arguments.insert(spec.arguments.begin(), "pkexec");
        }
        // The installer reads the package through this descriptor rather than opening it by name.
        spec.stdin_fd = package_fd;
        int error = 0;
        auto process = platform::Process::start(spec, error);
        if (!process) {
            return nullptr;
        }
        return std::make_unique<SystemRunningInstaller>(std::move(process));
    }

private:
    std::filesystem::path root_;
};

} // namespace

// Rejects overflow before multiplying. With max 4294967295, "4294967295" passes at its last digit
// because 429496729 <= (4294967295-5)/10 = 429496729. "4294967296" fails because 429496729 >
// (4294967295-6)/10 = 429496728.
bool parse_decimal_argument(std::string_view text, std::uint64_t max,
                            std::uint64_t& value) noexcept {
    value = 0;
    // 20 digits is the length of the largest 64-bit value, so longer text is refused before the
    // loop.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The digit > max test also keeps max - digit from wrapping when max is below 9.
        if (digit > max || result > (max - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    // "0" and "000" are refused, so a pid, build or size of zero never passes.
    if (result == 0) {
        return false;
    }
    value = result;
    return true;
}

bool is_printable_ascii(std::string_view text) noexcept {
    for (const char c : text) {
        // Bytes from 0x80 upward fail too: below 0x20 when char is signed, above 0x7E when it is
        // not.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

std::optional<WindowsUpdateRelease> rebuild_release(std::string_view version, std::int32_t build,
                                                    std::string_view sha256, std::uint64_t size) {
    WindowsUpdateRelease release;
    release.version = std::string(version);
    release.build = build;
    release.package_sha256 = std::string(sha256);
    release.package_size = size;
    const std::string build_text = std::to_string(build);
    // The address comes from the fixed host, version and build; no address is taken from the
    // command line.
    release.package_url = "https://" + std::string(hosts::kDownloadHost) + "/velotrace/" +
                          release.version + "/build-" + build_text + "/Velotrace-" +
                          release.version + "-build-" + build_text + "-windows-x64.msi";
    if (!is_installable_release(release)) {
        return std::nullopt;
    }
    return release;
}

std::vector<std::string> update_helper_arguments(const WindowsPreparedUpdate& prepared,
                                                 std::uint64_t pid) {
    // The order must match run_update_helper: args[2] pid, [3] version, [4] build, [5] SHA-256,
    // [6] size. That makes seven entries in all.
    return {prepared.folder + "/" + std::string(kHelperFileName),
            std::string(kApplyUpdateOption),
            std::to_string(pid),
            prepared.release.version,
            std::to_string(prepared.release.build),
            prepared.release.package_sha256,
            std::to_string(prepared.release.package_size)};
}

bool launch_update_helper(const WindowsPreparedUpdate& prepared) noexcept {
    try {
        // Checked here so the helper is not started while Resolve runs; the helper checks again
        // once the companion has ended.
        if (is_resolve_running()) {
            return false;
        }
        const std::vector<std::string> arguments = update_helper_arguments(
            prepared, static_cast<std::uint64_t>(platform::current_process_id()));
        // The very copy that was verified, started from its descriptor.
        return platform::launch_detached(prepared.helper_handle.get(), arguments,
                                         prepared.folder_handle.get());
    } catch (...) {
        // Any exception becomes false, which keeps the function noexcept.
        return false;
    }
}

bool launch_update_helper(const std::shared_ptr<WindowsPreparedUpdate>& prepared) {
    return prepared && launch_update_helper(*prepared);
}

bool is_resolve_running(const std::optional<std::vector<std::string>>& process_names) noexcept {
    // A process list that cannot be read counts as Resolve running, so callers hold back the
    // install.
    if (!process_names) {
        return true;
    }
    for (const std::string& name : *process_names) {
        // Only a whole-name match counts; "resolve.exe" or "Resolve Studio" do not match.
        if (equals_ignoring_case(name, kResolveProcessName)) {
            return true;
        }
    }
    return false;
}

bool is_resolve_running() {
    return is_resolve_running(platform::running_process_names());
}

std::unique_ptr<InstallerRunner> make_system_installer_runner(std::filesystem::path install_root) {
    return std::make_unique<SystemInstallerRunner>(std::move(install_root));
}

bool is_update_installed(const WindowsUpdateRelease& release, InstalledProducts& products,
                         int install_root, const UpdateTrust& trust) {
    bool related = false;
    // Walks related products by index, at most 32. It stops at the first one in the default state
    // whose version equals the release's.
    for (int index = 0; index < 32 && !related; ++index) {
        const std::optional<std::string> product =
            products.related_product(trust.upgrade_code, index);
        if (!product) {
            // Running out of related products before a match means the version is not installed.
            return false;
        }
        const std::optional<std::string> version = products.product_version(*product);
        related = products.product_state(*product) == kInstallStateDefault && version &&
                  *version == release.version;
    }
    return related && has_installed_layout(install_root);
}

void relaunch_manager(std::int32_t build, const UpdateHelperEnvironment& environment) {
    // Without an install root there is nothing to start and no box is shown.
    if (environment.install_root.empty()) {
        return;
    }
    const std::string program = platform::companion_program_path(
        environment.install_root.string(), platform::companion_program_name());
    const std::vector<std::string> arguments = {program, std::string(kUpdateAttemptedOption),
                                                std::to_string(build)};
    // A failed start only shows an error box; the helper carries on to its exit code.
    if (!environment.start_program(program, arguments)) {
        environment.show_box(
            manager_window_strings(environment.language)[row::helper_reopen_failed],
            ui::MessageIcon::error);
    }
}

int run_update_helper(std::span<const std::string> args,
                      const UpdateHelperEnvironment& environment) {
    // -1 tells the caller the arguments are not for the helper; this check comes before the
    // strings are needed.
    if (args.size() < 2 || args[1] != kApplyUpdateOption) {
        return -1;
    }
    // Fetched before the try so the catch can still show a box.
    const ManagerStrings strings = manager_window_strings(environment.language);
    // Stays 0 until the release is rebuilt; the catch relaunches only when it is above 0.
    std::int32_t accepted_build = 0;
    try {
        // Exactly seven entries: program, option, pid, version, build, SHA-256, size.
        if (args.size() != 7) {
            return kNotInstalled;
        }
        std::uint64_t pid = 0;
        std::uint64_t build = 0;
        std::uint64_t size = 0;
        if (!parse_decimal_argument(args[2], kLargestProcessId, pid) ||
            !parse_decimal_argument(args[4], kLargestBuild, build) ||
            !parse_decimal_argument(args[6], kMaxDownloadSize, size)) {
            return kNotInstalled;
        }
        // The helper proceeds only when it runs as the copy in the update folder.
        if (!runs_from_update_folder(environment)) {
            return kNotInstalled;
        }
        // Version and SHA-256 must be printable before they go into the package address and the
        // release.
        if (!is_printable_ascii(args[3]) || !is_printable_ascii(args[5])) {
            return kNotInstalled;
        }
        const std::optional<WindowsUpdateRelease> release =
            rebuild_release(args[3], static_cast<std::int32_t>(build), args[5], size);
        if (!release) {
            return kNotInstalled;
        }
        accepted_build = release->build;

        // A process id no process can have names one that is gone.
        if (pid <= static_cast<std::uint64_t>(INT_MAX)) {
            const platform::ForeignWait waited =
                platform::wait_for_process_end(static_cast<pid_t>(pid), environment.companion_wait);
            // A timeout after companion_wait (30 s by default) or a failed wait ends the helper
            // with no box and no relaunch.
            if (waited != platform::ForeignWait::ended && waited != platform::ForeignWait::gone) {
                return kNotInstalled;
            }
        }

        const UniqueFd folder = platform::open_private_folder(*environment.folder);
        if (!folder) {
            // Reaches the catch, which shows the failure box and relaunches because accepted_build
            // is already set.
            throw std::runtime_error("update folder");
        }
        const UniqueFd package = platform::open_regular_file_in(folder.get(), kPackageFileName);
        // The descriptor that was verified here is the same one handed to the installer below.
        if (!package || !verify_update_package(package.get(), *release, environment.trust)) {
            environment.show_box(strings[row::install_failed], ui::MessageIcon::error);
            relaunch_manager(accepted_build, environment);
            return kNotInstalled;
        }
        // Checked again now that the companion has ended; the user is asked to quit Resolve and
        // the companion reopens.
        if (environment.is_resolve_running()) {
            environment.show_box(strings[row::quit_resolve], ui::MessageIcon::information);
            relaunch_manager(accepted_build, environment);
            return kNotInstalled;
        }
        if (environment.install_root.empty() || !environment.installer) {
            // Throwing reaches the catch; its relaunch does nothing when the install root is
            // empty.
            throw std::runtime_error("install root");
        }
        std::unique_ptr<RunningInstaller> installer =
            environment.installer->start(package.get(), *release);
        if (!installer) {
            environment.show_box(strings[row::helper_install_failed], ui::MessageIcon::information);
            relaunch_manager(accepted_build, environment);
            return kNotInstalled;
        }
        // installer_wait defaults to 30 minutes.
        const std::optional<std::uint32_t> exit_code = installer->wait(environment.installer_wait);
        if (!exit_code) {
            environment.show_box(strings[row::helper_installer_running],
                                 ui::MessageIcon::information);
            // Still running: the companion is not reopened while the installer works.
            return kNotInstalled;
        }

        const UniqueFd root = platform::open_folder(environment.install_root);
        // An installer stopped halfway left the old files aside: put them back now where this
        // user may (its workspace is this user's), else its next run does.
        if (root) {
            platform::recover_folder_update(root.get());
        }
        // Built even without a root, but it is consulted only when root opened, because of the
        // root && below.
        RecordedProducts products(root.get());
        const bool installed =
            root && is_update_installed(*release, products, root.get(), environment.trust);
        int result = kNotInstalled;
        // The record and the exit code must agree. Exit 0 or 3010 with the version recorded counts
        // as installed. A success code without the record, or the record with any other code, gets
        // the failure box.
        if (installed && *exit_code == 0) {
            environment.show_box(strings[row::helper_installed], ui::MessageIcon::information);
            result = kInstalled;
        } else if (installed && *exit_code == kInstalledRestart) {
            environment.show_box(strings[row::helper_installed_restart],
                                 ui::MessageIcon::information);
            result = kInstalled;
        } else {
            environment.show_box(strings[row::helper_install_failed], ui::MessageIcon::information);
        }
        // Every finished path relaunches with the accepted build, so the companion learns which
        // update was tried.
        relaunch_manager(accepted_build, environment);
        return result;
    } catch (...) {
        // The nested try keeps the function from throwing even when the box or the relaunch
        // throws.
        try {
            environment.show_box(strings[row::helper_install_failed], ui::MessageIcon::error);
            if (accepted_build > 0) {
                relaunch_manager(accepted_build, environment);
            }
        } catch (...) {
        }
        return kNotInstalled;
    }
}

} // namespace vtc
