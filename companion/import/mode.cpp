/*
 * Runs the import mode from start to exit code. It refuses unless standard output is a pipe,
 * resolves the language tag (falling back to the user's preferred UI language), then creates the
 * window and its ActivityImportWindow state, opens it and runs the UI loop. Every thrown or
 * reported failure ends in kModeFailed. Once the state exists, abandon() handles failure paths by
 * stopping the worker and destroying the window.
 */
#include "companion/import/mode.h"

#include "companion/texts/import_texts.h"
#include "platform/system/regional.h"

namespace vtc {

namespace {

constexpr int kModeFailed = 2;
constexpr ui::Size kWindowSize{1000, 900};

} // namespace

int run_import_mode(std::string_view language_argument, const ImportModeEnvironment& environment) {
    if (!environment.output_is_pipe()) {
        return kModeFailed;
    }
    try {
        std::string tag(language_argument);
        if (tag.empty()) {
            tag = platform::user_preferred_ui_language(environment.lookup);
        }
        const std::string language(select_import_language(tag));
        ui::UiSystem& system = *environment.ui;
        if (!system.initialise()) {
            return kModeFailed;
        }
        std::string title = "Velotrace - ";
        title += import_text(language, "activity.source");
        int error = 0;
        std::unique_ptr<ui::Window> window = system.create_window({title, kWindowSize}, error);
        if (!window) {
            return kModeFailed;
        }
        std::unique_ptr<ActivityImportWindow> state;
        try {
            state = std::make_unique<ActivityImportWindow>(system, *window, language,
                                                           environment.make_services());
        } catch (...) {
            // The state was never made, so the window is destroyed here directly.
            window->destroy();
            return kModeFailed;
        }
        try {
            state->open();
            if (environment.opened) {
                environment.opened(*state, *window);
            }
        } catch (...) {
            state->abandon();
            return kModeFailed;
        }
        // An empty result means the loop itself failed; a value is not used, because the state's
        // exit code is the answer.
        const std::optional<int> code = system.run();
        if (!code) {
            state->abandon();
            return kModeFailed;
        }
        // Read before either object is released.
        const int exit_code = state->exit_code();
        // The window goes first: a window still open reports its end to the state.
        window.reset();
        state.reset();
        return exit_code;
    } catch (...) {
        return kModeFailed;
    }
}

} // namespace vtc
