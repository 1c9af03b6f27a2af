/*
 * Chooses one mode per process from the command line and runs it through injected entry points, so
 * tests can supply their own. choose_mode only classifies the arguments. run_companion dispatches,
 * and for any other command line it gives the update helper the first turn before the main window.
 * run_main_window brings up the UI, the window and its state, runs the loop, and tears them down
 * in a fixed order. parse_attempted_build turns the attempted-build argument into 1..2147483647,
 * or 0.
 */
#include "companion/startup.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vtc {

namespace {

constexpr int kStartupFailed = 1;
constexpr ui::Size kInitialWindowSize{700, 640};
constexpr std::int32_t kLargestBuild = 2147483647;

} // namespace

// Examples: "202611281" gives 202611281; " +7" gives 7; "12abc" gives 0 because the parse stops
// early; "0" gives 0; "-1" gives 0, since strtoull wraps it to the largest value, which fails the
// upper bound.
std::int32_t parse_attempted_build(std::string_view text) noexcept {
    // strtoull needs a terminated string; an argument holding a NUL could not reach us anyway.
    std::string copy;
    try {
        copy.assign(text);
    } catch (...) {
        // If copying the text throws, the result is 0, which keeps the function noexcept.
        return 0;
    }
    // A C-string length shorter than size() means an embedded NUL, so the text is rejected instead
    // of its prefix being parsed.
    if (copy.size() != std::char_traits<char>::length(copy.c_str())) {
        return 0;
    }
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    // A value that overflows comes back as ULLONG_MAX and fails the upper bound here.
    if (end == begin || *end != '\0' || value < 1 || value > kLargestBuild) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

// "--import-activity" takes an optional language, so four or more arguments are refused.
// "--coros-callback" needs exactly one URL. A "--vtc-update-attempted" with an extra argument is
// ignored, leaving the build at 0.
ModeChoice choose_mode(std::span<const std::string> args) {
    ModeChoice choice;
    if (args.size() >= 2 && args[1] == "--import-activity") {
        if (args.size() == 2 || args.size() == 3) {
            choice.kind = ModeChoice::Kind::import_activity;
            choice.argument = args.size() == 3 ? args[2] : std::string();
        } else {
            choice.kind = ModeChoice::Kind::refused;
        }
        return choice;
    }
    if (args.size() >= 2 && args[1] == "--coros-callback") {
        if (args.size() == 3) {
            choice.kind = ModeChoice::Kind::coros_callback;
            choice.argument = args[2];
        } else {
            choice.kind = ModeChoice::Kind::refused;
        }
        return choice;
    }
    choice.kind = ModeChoice::Kind::other;
    if (args.size() == 3 && args[1] == "--vtc-update-attempted") {
        choice.attempted_build = parse_attempted_build(args[2]);
    }
    return choice;
}

int run_companion(std::span<const std::string> args, const CompanionEntryPoints& entry_points) {
    const ModeChoice choice = choose_mode(args);
    switch (choice.kind) {
    case ModeChoice::Kind::import_activity:
        return entry_points.import_activity(choice.argument);
    case ModeChoice::Kind::coros_callback:
        return entry_points.coros_callback(choice.argument);
    case ModeChoice::Kind::refused:
        return kStartupFailed;
    case ModeChoice::Kind::other:
        break;
    }
    // Any non-negative result is the helper's exit code; -1 means the command line is not the
    // helper's.
    if (const int helper = entry_points.update_helper(args); helper >= 0) {
        return helper;
    }
    return entry_points.main_window(choice.attempted_build);
}

int run_main_window(std::int32_t attempted_build, const MainWindowEnvironment& environment) {
    ui::UiSystem& ui = *environment.ui;
    if (!ui.initialise()) {
        return kStartupFailed;
    }
    ManagerWindowCreateParams params;
    params.language = environment.detect_language();
    params.attempted_build = attempted_build;
    environment.start_diagnostics();

    int error = 0;
    std::unique_ptr<ui::Window> window =
        ui.create_window({std::string(manager_window_strings(params.language)[ManagerText::title]),
                          kInitialWindowSize},
                         error);
    std::unique_ptr<ManagerWindow> state;
    if (window) {
        state = ManagerWindow::attach(ui, *window, params, environment.services);
        if (!state) {
            // The state could not be made, so the window is destroyed and the failure is reported
            // as ENOMEM; otherwise error keeps whatever create_window wrote.
            error = ENOMEM;
            window->destroy();
        }
    }
    if (!state) {
        environment.report_startup_failure(error);
        environment.stop_diagnostics();
        return kStartupFailed;
    }
    // The window's contents and its first quiet check are set up before it is shown.
    state->create();
    window->show();
    const std::optional<int> code = ui.run();
    // Diagnostics stop as soon as the loop returns, before the window and its state are torn down.
    environment.stop_diagnostics();
    // The window goes first: a window still open reports its end to the state.
    window.reset();
    state.reset();
    // A loop that failed must not read as success.
    return code.value_or(kStartupFailed);
}

} // namespace vtc
