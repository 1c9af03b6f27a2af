// The program's own environment: the GTK UI, the update steps this build has, diagnostics with
// the companion's crash handler.

#include "companion/modes.h"
#include "companion/startup.h"
#include "diagnostics/diagnostics.h"

#include <cstdio>

namespace vtc {

MainWindowEnvironment product_main_window_environment() {
    MainWindowEnvironment environment;
    environment.ui = &ui::system_ui();
    environment.services.make_controller = [](std::string_view,
                                              std::shared_ptr<WindowsUpdateEventSink>) {
        std::fputs("Velodesk: no update service is configured in this build; update checks are "
                   "unavailable.\n",
                   stderr);
        return make_unconfigured_update_controller();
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

CompanionEntryPoints product_entry_points() {
    CompanionEntryPoints entry_points;
    entry_points.import_activity = [](std::string_view language) {
        return run_import_activity_mode(language);
    };
    entry_points.coros_callback = [](std::string_view url) { return forward_coros_callback(url); };
    entry_points.update_helper = [](std::span<const std::string> args) {
        return run_update_helper(args);
    };
    entry_points.main_window = [](std::int32_t attempted_build) {
        return run_main_window(attempted_build, product_main_window_environment());
    };
    return entry_points;
}

} // namespace vtc
