// The program's own environment: the GTK UI, the update pipeline, diagnostics with the
// companion's crash handler, and for the import and COROS hand-off modes the provider runtime
// of the user's folders and Secret Service, the browser and the answer on standard output.

#include "activity_import/runtime/runtime.h"
#include "companion/import/coros_callback.h"
#include "companion/import/mode.h"
#include "companion/install/helper.h"
#include "companion/startup.h"
#include "companion/update/controller.h"
#include "companion/update/package.h"
#include "diagnostics/diagnostics.h"
#include "platform/files/private_files.h"
#include "platform/gtk/browser.h"
#include "platform/process/install_paths.h"
#include "platform/process/process_spawn.h"
#include "platform/system/standard_streams.h"

#include <cstdio>
#include <cstdlib>

namespace vtc {

namespace {

// Passed as the lookup to the import mode, the callback listener and the callback hand-off, so
// each reads variables through one function instead of calling getenv itself; it gives null for a
// variable that is not set.
const char* process_environment(const char* name) {
    return std::getenv(name);
}

// Gathers what the update helper needs: the detected language, the update folder, this
// executable's path, the trust, the install root, and the callbacks it calls back into.
UpdateHelperEnvironment product_update_helper_environment() {
    UpdateHelperEnvironment environment;
    environment.language = detect_ui_language();
    environment.folder = update_folder_path();
    environment.executable_path = platform::current_executable_path();
    environment.trust = product_update_trust();
    environment.install_root = platform::companion_install_folder();
    environment.is_resolve_running = [] { return is_resolve_running(); };
    environment.installer = make_system_installer_runner(environment.install_root);
    // The language is captured by value, so the helper's boxes use the same language's texts as
    // the rest of the helper.
    environment.show_box = [language = environment.language](std::string_view text,
                                                             ui::MessageIcon icon) {
        ui::UiSystem& ui = ui::system_ui();
        // With a working UI, the text goes into an ownerless box titled with the "what's new" text
        // and one OK button; without one, it goes to standard error.
        if (ui.initialise()) {
            const ManagerStrings strings = manager_window_strings(language);
            ui.message_box(nullptr, strings[ManagerText::whats_new], text, strings[ManagerText::ok],
                           icon);
        } else {
            // The %.*s format prints exactly text.size() bytes, because a string_view need not end
            // in a NUL.
            std::fprintf(stderr, "Velodesk: %.*s\n", static_cast<int>(text.size()), text.data());
        }
    };
    environment.start_program = [](const std::string& program,
                                   const std::vector<std::string>& arguments) {
        return platform::spawn_detached(program, arguments);
    };
    return environment;
}

// Gives -1 unless argument 1 is the apply-update option, which lets run_companion fall through to
// the main window. For example, {"prog"} and {"prog", "--x"} both give -1. An exception from
// building the environment or from the helper itself becomes exit code 1.
int run_update_helper(std::span<const std::string> args) {
    if (args.size() < 2 || args[1] != kApplyUpdateOption) {
        return -1;
    }
    try {
        return run_update_helper(args, product_update_helper_environment());
    } catch (...) {
        return 1;
    }
}

int run_import_activity_mode(std::string_view language) {
    // A plug-in that closed its end of the pipe makes the answer's write fail instead of ending
    // the process.
    platform::ignore_broken_pipe();
    // The UI comes from the shared system UI, and the services are built afresh on each call of
    // make_services.
    ImportModeEnvironment environment;
    environment.ui = &ui::system_ui();
    environment.lookup = process_environment;
    environment.output_is_pipe = [] { return platform::standard_output_is_pipe(); };
    environment.make_services = [] {
        ImportWindowServices services;
        // The worker pairs an activity runtime with a clock that gives today's day number, the
        // same clock that services.today uses.
        services.worker = std::make_unique<ThreadImportWorker>(
            std::make_unique<activity::WindowsRuntime>(), [] { return today_day_number(); });
        services.open_browser = [](const std::string& url) {
            return platform::open_in_browser(url);
        };
        // Hands the window, the expected state and the receive callback to the callback listener,
        // which reads its environment through process_environment.
        services.listen = [](ui::Window& window, const std::string& state,
                             CallbackWait::Receive receive) {
            return listen_for_coros_callback(window, process_environment, state,
                                             std::move(receive));
        };
        services.write_answer = [](const std::string& path) {
            return write_import_answer(platform::standard_output(), path);
        };
        services.today = [] { return today_day_number(); };
        return services;
    };
    return run_import_mode(language, environment);
}

} // namespace

// Each make_controller call builds a new HTTP transport for the language tag and a controller that
// compares releases against kInstalledBuild and stages them through prepare_windows_update.
MainWindowEnvironment product_main_window_environment() {
    MainWindowEnvironment environment;
    environment.ui = &ui::system_ui();
    environment.services.make_controller =
        [](std::string_view language_tag,
           std::shared_ptr<WindowsUpdateEventSink> sink) -> std::unique_ptr<UpdateController> {
        auto transport = std::make_shared<WindowsUpdateHttpTransport>(language_tag);
        WindowsUpdatePrepare prepare = [](const WindowsUpdateRelease& release, int installed_build,
                                          windows_http::CancellableWait& wait,
                                          const WindowsUpdateProgressCallback& progress,
                                          int* http_status) {
            return prepare_windows_update(release, installed_build, wait, progress, http_status);
        };
        return std::make_unique<WindowsUpdateController>(std::move(transport), kInstalledBuild,
                                                         std::move(sink), std::move(prepare));
    };
    environment.services.is_resolve_running = [] { return is_resolve_running(); };
    environment.services.launch_update_helper =
        [](const std::shared_ptr<WindowsPreparedUpdate>& prepared) {
            return launch_update_helper(prepared);
        };
    environment.detect_language = [] { return detect_ui_language(); };
    environment.start_diagnostics = [] {
        diagnostics_start(0, 0, 0);
        diagnostics_add_breadcrumb(DiagnosticOperation::startup);
    };
    environment.report_startup_failure = [](int error) {
        DiagnosticReport report;
        report.operation = DiagnosticOperation::startup;
        report.error = DiagnosticError::startup_failed;
        report.core_code = error;
        diagnostics_report(report, false);
    };
    environment.stop_diagnostics = [] { diagnostics_stop(); };
    return environment;
}

// Each main_window call builds a fresh product environment, and the COROS hand-off gets the same
// environment lookup as the import mode.
CompanionEntryPoints product_entry_points() {
    CompanionEntryPoints entry_points;
    entry_points.import_activity = [](std::string_view language) {
        return run_import_activity_mode(language);
    };
    entry_points.coros_callback = [](std::string_view url) {
        return forward_coros_callback(url, process_environment);
    };
    entry_points.update_helper = [](std::span<const std::string> args) {
        return run_update_helper(args);
    };
    entry_points.main_window = [](std::int32_t attempted_build) {
        return run_main_window(attempted_build, product_main_window_environment());
    };
    return entry_points;
}

} // namespace vtc
