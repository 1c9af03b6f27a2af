#pragma once

// Start-up of the companion program: exactly one mode per process, chosen from the command line
// (argument 0 is the program path; options are compared exactly, case-sensitive, as whole
// arguments):
//   "--import-activity" [language]   the activity import (2 or 3 arguments, else exit 1)
//   "--coros-callback" URL           the COROS sign-in hand-off (3 arguments, else exit 1)
//   "--vtc-apply-update" ...         the update helper, which decides on its own arguments
//   anything else                    the main window; "--vtc-update-attempted" BUILD (exactly 3
//                                    arguments) names the build the helper just tried
// No single-instance lock: several processes in any mode may run at once.

#include "companion/manager/window.h"
#include "companion/ui/ui_port.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vtc {

struct ModeChoice {
    enum class Kind { import_activity, coros_callback, refused, other };
    Kind kind = Kind::other;
    std::string argument;             // the language text, or the callback URL
    std::int32_t attempted_build = 0; // for Kind::other
};

// The mode for an argument vector. Kind::other leaves the update helper its turn before the
// main window.
ModeChoice choose_mode(std::span<const std::string> args);

// A build number as "--vtc-update-attempted" gives it: parsed like strtoull in base 10 (leading
// space and a sign pass), the whole text consumed, 1..2147483647; 0 otherwise.
std::int32_t parse_attempted_build(std::string_view text) noexcept;

// What the main-window mode needs; tests give their own.
struct MainWindowEnvironment {
    ui::UiSystem* ui = nullptr;
    ManagerServices services;
    std::function<UiLanguage()> detect_language;
    // Diagnostics: start (with the start-up breadcrumb), a start-up failure report with the
    // window's error code, stop.
    std::function<void()> start_diagnostics;
    std::function<void(int error)> report_startup_failure;
    std::function<void()> stop_diagnostics;
};

// The main-window mode: the UI, the language, diagnostics, the window, the loop. The exit code
// is the one the window ends the loop with (0), or 1 when the UI cannot start, the window
// cannot be made or the loop itself fails.
int run_main_window(std::int32_t attempted_build, const MainWindowEnvironment& environment);

struct CompanionEntryPoints {
    std::function<int(std::string_view language)> import_activity;
    std::function<int(std::string_view url)> coros_callback;
    // -1 when the command line is not the helper's; its exit code otherwise.
    std::function<int(std::span<const std::string> args)> update_helper;
    std::function<int(std::int32_t attempted_build)> main_window;
};

// Runs the mode the arguments choose and returns the process exit code.
int run_companion(std::span<const std::string> args, const CompanionEntryPoints& entry_points);

// The program's own environment and entry points.
MainWindowEnvironment product_main_window_environment();
CompanionEntryPoints product_entry_points();

} // namespace vtc
