// The program's import and COROS hand-off modes: the GTK UI, the provider runtime of the user's
// folders and Secret Service, the browser, the answer on standard output.

#include "activity_import/runtime.h"
#include "companion/coros_callback.h"
#include "companion/import_mode.h"
#include "companion/modes.h"
#include "platform/browser.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace vtc {

namespace {

const char* process_environment(const char* name) {
    return std::getenv(name);
}

} // namespace

int run_import_activity_mode(std::string_view language) {
    // A plug-in that closed its end of the pipe makes the answer's write fail instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    ImportModeEnvironment environment;
    environment.ui = &ui::system_ui();
    environment.lookup = process_environment;
    environment.output_is_pipe = [] { return standard_output_is_pipe(); };
    environment.make_services = [] {
        ImportWindowServices services;
        services.worker = std::make_unique<ThreadImportWorker>(
            std::make_unique<activity::WindowsRuntime>(), [] { return today_day_number(); });
        services.open_browser = [](const std::string& url) {
            return platform::open_in_browser(url);
        };
        services.listen = [](ui::Window& window, const std::string& state,
                             CallbackWait::Receive receive) {
            return listen_for_coros_callback(window, process_environment, state,
                                             std::move(receive));
        };
        services.write_answer = [](const std::string& path) {
            return write_answer_line(STDOUT_FILENO, path);
        };
        services.today = [] { return today_day_number(); };
        return services;
    };
    return run_import_mode(language, environment);
}

int forward_coros_callback(std::string_view url) {
    return forward_coros_callback(url, process_environment);
}

} // namespace vtc
