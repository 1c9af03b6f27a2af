#pragma once

// The update helper: the verified program copy in the update folder, started by the main window
// with "--vtc-apply-update" <pid> <version> <build> <sha256> <size>. It waits for the companion
// to end, verifies the package again, refuses while DaVinci Resolve runs, runs the package
// installer (elevated through pkexec when the install root is not writable by this user), tells
// the user the outcome in a message box and opens the installed companion again with
// "--vtc-update-attempted" <build>.
//
// The installer gets the package as its standard input, the very file verified here, and
// verifies it again itself before it writes anything (companion/install/installer.h). When it has
// ended, whatever an installer stopped halfway left is put back before the outcome is checked,
// where this user may.

#include "companion/install/installed_products.h"
#include "companion/texts/manager_texts.h"
#include "companion/ui/ui_port.h"
#include "companion/update/package.h"
#include "companion/update/trust.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

inline constexpr std::string_view kApplyUpdateOption = "--vtc-apply-update";
inline constexpr std::string_view kUpdateAttemptedOption = "--vtc-update-attempted";

// Digits only (leading zeros allowed), 1 to 20 of them, at most `max`, not 0. `value` is 0 unless
// accepted.
bool parse_decimal_argument(std::string_view text, std::uint64_t max,
                            std::uint64_t& value) noexcept;

// Every byte is printable ASCII (0x20 to 0x7E).
bool is_printable_ascii(std::string_view text) noexcept;

// The release the helper and the installer work on, rebuilt from the command line's version,
// build, SHA-256 and size with the canonical package address; none when it is not installable.
std::optional<WindowsUpdateRelease> rebuild_release(std::string_view version, std::int32_t build,
                                                    std::string_view sha256, std::uint64_t size);

// The helper's argument vector for a prepared update and the companion's process id.
std::vector<std::string> update_helper_arguments(const WindowsPreparedUpdate& prepared,
                                                 std::uint64_t pid);

// Starts the helper copy held by the prepared update (never re-opened by name) in a session of
// its own, in the update folder; false when DaVinci Resolve runs or it cannot be started.
bool launch_update_helper(const WindowsPreparedUpdate& prepared) noexcept;
// The same for the staged installation of an install run's final event; false for none.
bool launch_update_helper(const std::shared_ptr<WindowsPreparedUpdate>& prepared);

// Whether a process named like DaVinci Resolve ("resolve", in any case) is in the list; true
// when there is no list.
bool is_resolve_running(const std::optional<std::vector<std::string>>& process_names) noexcept;
// Whether DaVinci Resolve is running among this machine's processes; true when that cannot be
// told.
bool is_resolve_running();

// An installer process started on a package.
class RunningInstaller {
public:
    virtual ~RunningInstaller() = default;
    // Waits up to `limit`; the exit code once it has ended (1603 when it was killed or its end
    // cannot be read), none while it still runs.
    virtual std::optional<std::uint32_t> wait(std::chrono::milliseconds limit) = 0;
};

class InstallerRunner {
public:
    virtual ~InstallerRunner() = default;
    // Starts the installer on the package open at `package_fd`; null when it cannot be started
    // (or the elevation was refused).
    virtual std::unique_ptr<RunningInstaller> start(int package_fd,
                                                    const WindowsUpdateRelease& release) = 0;
};

// The package installer of the install root: run directly when this user may write the install
// root (or is the superuser), else through /usr/bin/pkexec.
std::unique_ptr<InstallerRunner> make_system_installer_runner(std::filesystem::path install_root);

// What the helper works with; tests give their own.
struct UpdateHelperEnvironment {
    UiLanguage language = kUiEnglish;
    std::optional<std::filesystem::path> folder; // the update folder
    std::string executable_path;                 // where this process runs from
    UpdateTrust trust;
    std::filesystem::path install_root; // empty: unknown
    std::chrono::milliseconds companion_wait{30000};
    std::chrono::milliseconds installer_wait{1800000};
    std::function<bool()> is_resolve_running;
    std::shared_ptr<InstallerRunner> installer;
    // A message box with the title "What's New" and no owner; returns when it is closed.
    std::function<void(std::string_view text, ui::MessageIcon icon)> show_box;
    // Starts a program detached; false when it cannot be started.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>
        start_program;
};

// -1 when argument 1 is not "--vtc-apply-update"; otherwise the helper runs and returns 0 when
// the update was installed, 1 otherwise. Never throws.
int run_update_helper(std::span<const std::string> args,
                      const UpdateHelperEnvironment& environment);

// The release's version is installed as a product of the upgrade code, and the installed layout
// is complete under the install root open at `install_root`.
bool is_update_installed(const WindowsUpdateRelease& release, InstalledProducts& products,
                         int install_root, const UpdateTrust& trust);

// Opens the installed companion with "--vtc-update-attempted" <build>; an error box when it
// cannot be started. Nothing without an install root.
void relaunch_manager(std::int32_t build, const UpdateHelperEnvironment& environment);

} // namespace vtc
