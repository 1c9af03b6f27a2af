/*
 * Tests how the companion picks a mode at startup and how its main-window mode runs. run_companion
 * gets argument lists together with recording entry points, each of which logs its call and
 * returns its own exit code. Each case therefore shows which entry point the arguments chose and
 * whether its code came back as the exit code. parse_attempted_build is checked against
 * build-number texts. The MainWindowMode fixture pairs a fake UI system with logging hooks, so the
 * tests can check the order of diagnostics start, controller creation, the run loop and
 * diagnostics stop, and how each failure is reported.
 */
#include "companion/startup.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace vtc;

// Log that every recording entry point appends to; each case compares it with the calls it
// expects, in order.
struct Calls {
    std::vector<std::string> log;
};

// The lambdas capture calls by reference, so the returned entry points must not outlive it. The
// distinct codes 20, 21 and 22 show which entry point produced the exit code, while main_window
// returns 0.
CompanionEntryPoints recording_entry_points(Calls& calls) {
    CompanionEntryPoints entry;
    entry.import_activity = [&calls](std::string_view language) {
        calls.log.push_back("import:" + std::string(language));
        return 20;
    };
    entry.coros_callback = [&calls](std::string_view url) {
        calls.log.push_back("coros:" + std::string(url));
        return 21;
    };
    // Returns 22 only for "--vtc-apply-update" in args[1], otherwise -1. The cases show that 22
    // becomes the exit code with no main call, while -1 lets startup go on to main_window.
    entry.update_helper = [&calls](std::span<const std::string> args) {
        calls.log.push_back("helper");
        return args.size() >= 2 && args[1] == "--vtc-apply-update" ? 22 : -1;
    };
    entry.main_window = [&calls](std::int32_t attempted_build) {
        calls.log.push_back("main:" + std::to_string(attempted_build));
        return 0;
    };
    return entry;
}

// Only args[1] selects a mode, and it must match exactly and in case. The import mode takes at
// most one language; with none it passes an empty one. The coros mode needs exactly one URL. Any
// other count exits 1 with no call. An attempted build reaches main only as exactly one following
// argument; for example "202611281", "x" gives main:0.
TEST(CompanionModes, ChosenFromTheArgumentsInOrder) {
    const std::string program = "/opt/velotrace/Velodesk";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> calls;
        int exit_code;
    } cases[] = {
        {{program}, {"helper", "main:0"}, 0},
        {{program, "--import-activity"}, {"import:"}, 20},
        {{program, "--import-activity", "de"}, {"import:de"}, 20},
        {{program, "--import-activity", "de", "x"}, {}, 1},
        {{program, "--coros-callback"}, {}, 1},
        {{program, "--coros-callback", "vtc-coros://oauth/coros?code=1"},
         {"coros:vtc-coros://oauth/coros?code=1"},
         21},
        {{program, "--coros-callback", "u1", "u2"}, {}, 1},
        {{program, "--IMPORT-ACTIVITY"}, {"helper", "main:0"}, 0},
        {{program, "--import-activity=de"}, {"helper", "main:0"}, 0},
        {{program, "x", "--import-activity"}, {"helper", "main:0"}, 0},
        {{program, "--vtc-apply-update", "1", "1.2.3", "5", "ab", "9"}, {"helper"}, 22},
        {{program, "--vtc-apply-update"}, {"helper"}, 22},
        {{program, "--vtc-update-attempted", "202611281"}, {"helper", "main:202611281"}, 0},
        {{program, "--vtc-update-attempted"}, {"helper", "main:0"}, 0},
        {{program, "--vtc-update-attempted", "202611281", "x"}, {"helper", "main:0"}, 0},
        {{program, "--VTC-UPDATE-ATTEMPTED", "202611281"}, {"helper", "main:0"}, 0},
    };
    // A fresh Calls for each case keeps one case's log out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.args.size() << " arguments, " << (c.args.size() > 1 ? c.args[1] : ""));
        Calls calls;
        EXPECT_EQ(run_companion(c.args, recording_entry_points(calls)), c.exit_code);
        EXPECT_EQ(calls.log, c.calls);
    }
}

// Only values that fit in int32 are kept: 2147483647 passes, 2147483648 gives 0. Trailing text,
// hex and empty input also give 0.
TEST(CompanionModes, AttemptedBuildNumbers) {
    const struct {
        const char* text;
        std::int32_t build;
    } cases[] = {
        {"202611281", 202611281},
        {"1", 1},
        {"2147483647", 2147483647},
        {"0", 0},
        {"2147483648", 0},
        {"99999999999999999999", 0}, // out of range for the parse itself
        {"12a", 0},
        {"", 0},
        {" ", 0},
        {"0x10", 0},
        {" 5", 5}, // leading space and a sign pass, as strtoull takes them
        {"+5", 5},
        {"-1", 0},                    // wraps above the range
        {"-18446744073709551615", 1}, // wraps to 1
        {"5 ", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_attempted_build(c.text), c.build) << '"' << c.text << '"';
    }
    // A NUL after the digit still fails, so the whole view is checked, not just the text up to the
    // first NUL.
    EXPECT_EQ(parse_attempted_build(std::string_view("5\0", 2)), 0);
}

// Ids are one-based positions in the fake window's control list. The first button with the command
// wins, and kNoControl means no such button exists.
ui::ControlId button(const test::FakeWindow& window, int command) {
    for (std::size_t i = 0; i < window.controls.size(); ++i) {
        if (window.controls[i].spec.kind == ui::ControlKind::button &&
            window.controls[i].spec.command == command) {
            return static_cast<ui::ControlId>(i + 1);
        }
    }
    return ui::kNoControl;
}

// Sets up an environment with no working update service and French as the detected language. Each
// hook logs, so a test can check the order of steps.
class MainWindowMode : public testing::Test {
protected:
    test::FakeUiSystem ui;
    std::vector<std::string> log;
    bool controller_made = true;
    MainWindowEnvironment environment;

    void SetUp() override {
        environment.ui = &ui;
        environment.services.make_controller = [this](std::string_view, auto) {
            log.push_back("controller");
            // With controller_made false the factory returns nullptr, which the later test shows
            // is reported as ENOMEM.
            return controller_made ? make_unconfigured_update_controller() : nullptr;
        };
        environment.services.is_resolve_running = [] { return false; };
        environment.services.launch_update_helper = [](const auto&) { return false; };
        environment.detect_language = [] { return kUiFrench; };
        environment.start_diagnostics = [this] { log.push_back("start"); };
        environment.report_startup_failure = [this](int error) {
            log.push_back("report:" + std::to_string(error));
        };
        environment.stop_diagnostics = [this] { log.push_back("stop"); };
    }
};

TEST_F(MainWindowMode, OpensShowsAndEndsWithTheWindow) {
    // The fake calls this in place of the event loop. Clicking Close lets run_main_window return,
    // here with 0.
    ui.during_run = [&](test::FakeWindow& window) {
        log.push_back("run");
        EXPECT_TRUE(window.shown);
        EXPECT_EQ(window.title, "Gestionnaire Velotrace");
        EXPECT_FALSE(window.controls.empty());
        // With no update service, a manual check says that checking is unavailable.
        window.click(button(window, kCheckCommand));
        // Looks up the table for the language the fixture detects, so the message is matched in
        // French.
        const auto strings = manager_window_strings(kUiFrench);
        bool said = false;
        for (const auto& control : window.controls) {
            said = said || control.text == strings[ManagerText::check_unavailable];
        }
        EXPECT_TRUE(said);
        window.click(button(window, kCloseCommand));
    };
    EXPECT_EQ(run_main_window(0, environment), 0);
    EXPECT_TRUE(ui.initialised);
    // Diagnostics start before the controller is made and stop only after the loop ends.
    EXPECT_EQ(log, (std::vector<std::string>{"start", "controller", "run", "stop"}));
}

// When the UI cannot initialise, the run exits 1 before diagnostics start or any window exists.
TEST_F(MainWindowMode, NoDisplay) {
    ui.can_initialise = false;
    EXPECT_EQ(run_main_window(0, environment), 1);
    EXPECT_TRUE(log.empty()); // diagnostics never started
    EXPECT_TRUE(ui.windows.empty());
}

// Window creation fails before any controller is made, so the log has no "controller" and the
// error number is reported as given.
TEST_F(MainWindowMode, AWindowThatCannotBeMadeIsReported) {
    ui.create_error = EAGAIN;
    EXPECT_EQ(run_main_window(0, environment), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"start", "report:" + std::to_string(EAGAIN), "stop"}));

    log.clear();
    ui.create_error = 0;
    controller_made = false;
    EXPECT_EQ(run_main_window(0, environment), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"start", "controller",
                                             "report:" + std::to_string(ENOMEM), "stop"}));
}

// A failing loop exits 1, but diagnostics are still stopped last.
TEST_F(MainWindowMode, AFailedLoopIsNotSuccess) {
    ui.loop_fails = true;
    EXPECT_EQ(run_main_window(0, environment), 1);
    EXPECT_EQ(log.back(), "stop");
}

} // namespace
