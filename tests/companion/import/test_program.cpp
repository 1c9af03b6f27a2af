// A test-only build of Velodesk, never installed: the product's modes, except that the import
// mode
//   - reaches the fake provider services named in the file $VTC_TEST_IMPORT_SCRIPT (their test
//     authority and loopback routing) and keeps its credential key in memory;
//   - "opens the browser" by handing the COROS callback to a second copy of itself in its
//     "--coros-callback" mode, as the desktop would once the user agreed;
//   - drives its window as a user would: connect or sign in, pick the first activity, import.
// Script lines: "ca <PEM file>", "connect_to <entry>" (any number), "provider coros|garmin",
// "request_id <id>", "email <text>", "password <text>", "code <text>", "log <file>".

#include "activity_import/coros/urls.h"
#include "activity_import/runtime/runtime.h"
#include "companion/import/mode.h"
#include "companion/startup.h"
#include "diagnostics/crash_handler.h"
#include "platform/process/install_paths.h"
#include "platform/system/standard_streams.h"
#include "tests/activity_import/memory_keys.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for posix_spawn, so the copy started in agree_in_browser gets this process's
// environment.
extern char** environ;

namespace vtc {
namespace {

namespace id = import_control;

// One field per script key. provider stays "coros" unless a line sets it, connect_to collects
// every such line in order, and the other fields keep the last value read.
struct Script {
    std::string ca_pem;
    std::vector<std::string> connect_to;
    std::string provider = "coros";
    std::string request_id;
    std::string email;
    std::string password;
    std::string code;
    std::string log;
};

Script read_script() {
    Script script;
    const char* path = std::getenv("VTC_TEST_IMPORT_SCRIPT");
    std::ifstream in(path != nullptr ? path : "");
    // The key is the text up to the first space and the value is all the rest, spaces included. A
    // line with no space gives its whole text as the key and an empty value. Lines with unknown
    // keys are skipped.
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "ca") {
            // For "ca" the value is a file path, and that file's whole content becomes ca_pem.
            std::ifstream pem(value);
            script.ca_pem.assign(std::istreambuf_iterator<char>(pem), {});
        } else if (key == "connect_to") {
            script.connect_to.push_back(value);
        } else if (key == "provider") {
            script.provider = value;
        } else if (key == "request_id") {
            script.request_id = value;
        } else if (key == "email") {
            script.email = value;
        } else if (key == "password") {
            script.password = value;
        } else if (key == "code") {
            script.code = value;
        } else if (key == "log") {
            script.log = value;
        }
    }
    return script;
}

void log_line(const Script& script, const std::string& text) {
    // With no log file named nothing is written; otherwise each call opens the file, appends one
    // line and closes it again.
    if (!script.log.empty()) {
        std::ofstream(script.log, std::ios::app) << text << "\n";
    }
}

std::string own_program() {
    char buffer[4096];
    // readlink writes no terminating NUL, so the returned length bounds the string. A failure (-1)
    // or an empty result gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The program the browser started with the callback URL, until its end is logged.
pid_t g_callback_process = -1;

// The desktop's part after the user agreed on the authorize page: the program started again
// with the callback URL.
bool agree_in_browser(const Script& script, const std::string& authorization_url) {
    // The state is cut from the authorization URL after this fixed marker. Without the marker no
    // process is started and the browser counts as not opened.
    const std::string marker = "state=cr%3Avtc%3A";
    const std::size_t at = authorization_url.find(marker);
    if (at == std::string::npos) {
        return false;
    }
    // Takes the 43 characters after the marker; substr stops earlier if the URL ends first.
    const std::string state = authorization_url.substr(at + marker.size(), 43);
    std::string program = own_program();
    std::string option = "--coros-callback";
    // The callback URL carries this state and the script's request id, the same shape the window
    // tests send through the receiver.
    std::string url =
        activity::coros_callback_url_with_state(state) + "&requestId=" + script.request_id;
    // posix_spawn needs a mutable, nullptr-terminated argv, hence the non-const strings and
    // data().
    char* argv[] = {program.data(), option.data(), url.data(), nullptr};
    pid_t pid = -1;
    // A spawn failure reports the browser as not started and leaves g_callback_process unchanged.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    log_line(script, "browser agreed for state " + state);
    // Kept so await_callback_process can reap this copy after the import mode ends.
    g_callback_process = pid;
    return true;
}

// The callback process may still be ending when the window closes: its end is awaited then.
void await_callback_process(const Script& script) {
    // Nothing was spawned, or it was already reaped, so there is nothing to wait for.
    if (g_callback_process <= 0) {
        return;
    }
    int status = 0;
    // The wait is retried whenever a signal interrupts it.
    while (::waitpid(g_callback_process, &status, 0) < 0 && errno == EINTR) {
    }
    g_callback_process = -1;
    // Logs the exit status, or -1 when the copy did not exit normally. The pid is cleared first,
    // so a second call returns at once.
    log_line(script, "callback process ended with " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

// Plays the user, one step whenever the window is idle.
struct Driver {
    // References to the script, the window's state and the UI window, all taken when the window
    // opened. step is the position in the provider's sequence.
    const Script& script;
    ActivityImportWindow& state;
    ui::Window& window;
    int step = 0;

    // The driver acts only when no job runs and no browser wait is open; otherwise the tick is
    // skipped.
    bool idle() const { return !state.busy() && !state.awaiting_browser(); }

    void import_first() {
        // Selecting row 0 and then notifying the state makes import act on the first listed
        // activity. Its id is logged before the import command.
        window.set_selection(state.control(id::list), 0);
        state.on_selection_changed(id::list);
        log_line(script, "importing " + state.activities().front().id);
        state.on_command(id::import);
    }

    void tick() {
        if (!idle()) {
            return;
        }
        // Every idle tick logs the step and the status text, so the log shows each state the
        // window reached.
        log_line(script,
                 "step " + std::to_string(step) + ": " + window.text(state.control(id::status)));
        if (script.provider == "garmin") {
            garmin();
        } else {
            coros();
        }
    }

    void coros() {
        switch (step) {
        case 0:
            // Connect is pressed only when it is enabled, so an account already connected at start
            // goes straight to waiting for the list.
            if (window.is_enabled(state.control(id::connect_coros))) {
                state.on_command(id::connect_coros);
            }
            step = 1;
            break;
        case 1:
            // Step 1 repeats on each idle tick until activities are listed. After the import, step
            // 2 does nothing further.
            if (!state.activities().empty()) {
                import_first();
                step = 2;
            }
            break;
        default:
            break;
        }
    }

    void garmin() {
        switch (step) {
        case 0:
            // Picks source 1, types both secrets and signs in, all in one tick.
            window.set_selection(state.control(id::source), 1);
            state.on_selection_changed(id::source);
            window.set_text(state.control(id::email), script.email);
            window.set_text(state.control(id::password), script.password);
            state.on_command(id::sign_in);
            step = 1;
            break;
        case 1:
            // If the account asks for a code, it is typed and verified. A list arriving without a
            // code skips ahead; otherwise the step waits for the next tick.
            if (window.is_enabled(state.control(id::code))) {
                window.set_text(state.control(id::code), script.code);
                state.on_command(id::verify);
                step = 2;
            } else if (!state.activities().empty()) {
                step = 2;
            }
            break;
        case 2:
            if (!state.activities().empty()) {
                import_first();
                step = 3;
            }
            break;
        default:
            break;
        }
    }
};

int run_test_import_mode(std::string_view language) {
    // Static so the captureless lambdas below can reach them; g_timeout_add in particular takes a
    // plain function pointer. The script is read once per process.
    static const Script script = read_script();
    static std::unique_ptr<Driver> driver;
    // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    ImportModeEnvironment environment;
    environment.ui = &ui::system_ui();
    environment.lookup = [](const char* name) -> const char* { return std::getenv(name); };
    environment.output_is_pipe = [] { return platform::standard_output_is_pipe(); };
    environment.make_services = [] {
        // The transport takes the script's CA, its connect_to routes and no proxy, so requests go
        // where the script says.
        platform::WinHttpTransportOverrides routing;
        routing.ca_pem = script.ca_pem;
        routing.connect_to = script.connect_to;
        routing.no_proxy = true;
        ImportWindowServices services;
        services.worker = std::make_unique<ThreadImportWorker>(
            std::make_unique<activity::WindowsRuntime>(activity::WindowsRuntime::Seams{
                platform::imported_activities_folder().value().parent_path(),
                std::make_shared<test::MemoryKeys>(), routing}),
            [] { return today_day_number(); });
        // Opening the browser means starting the callback copy. A false from agree_in_browser
        // reports the browser as not started.
        services.open_browser = [](const std::string& url) {
            return agree_in_browser(script, url);
        };
        services.listen = [](ui::Window& window, const std::string& state,
                             CallbackWait::Receive receive) {
            return listen_for_coros_callback(
                window, [](const char* name) -> const char* { return std::getenv(name); }, state,
                std::move(receive));
        };
        services.write_answer = [](const std::string& path) {
            // The path is logged before the line is written, so the log keeps it even when the
            // write fails.
            log_line(script, "answering " + path);
            return write_import_answer(platform::standard_output(), path);
        };
        services.today = [] { return today_day_number(); };
        return services;
    };
    environment.opened = [](ActivityImportWindow& state, ui::Window& window) {
        // The timer below checks destroyed() before every tick, so the driver never acts on a
        // closed window.
        driver = std::make_unique<Driver>(Driver{script, state, window});
        // Every 50 ms the driver gets one tick. Returning G_SOURCE_REMOVE drops the timer once the
        // window is destroyed.
        g_timeout_add(
            50,
            [](gpointer) -> gboolean {
                if (driver->state.destroyed()) {
                    return G_SOURCE_REMOVE;
                }
                driver->tick();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    };
    // The callback copy is reaped after the mode returns, so its end is logged before the mode's
    // own exit code.
    const int code = run_import_mode(language, environment);
    await_callback_process(script);
    log_line(script, "import mode ended with " + std::to_string(code));
    return code;
}

} // namespace
} // namespace vtc

int main(int argc, char** argv) {
    // Only import_activity is replaced. Every other mode, including the one the spawned copy runs,
    // is the product's.
    vtc::use_companion_crash_handler();
    const std::vector<std::string> args(argv, argv + argc);
    vtc::CompanionEntryPoints entry_points = vtc::product_entry_points();
    entry_points.import_activity = [](std::string_view language) {
        return vtc::run_test_import_mode(language);
    };
    return vtc::run_companion(args, entry_points);
}
