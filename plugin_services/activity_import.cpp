/*
 * Runs a companion import program as a child process while a modal wait dialog polls it every 30
 * ms, gathering its output up to kImportAnswerMaxBytes and turning that answer into an activity
 * path or an error message. run_activity_import lets one import run at a time through an atomic
 * flag, opens the verified companion, starts it and hands it to run_import_wait_dialog, whose
 * poll_tick drains output and checks the exit state on each tick. Folder locations come from a
 * mutex-guarded override set by set_companion_locations, otherwise from platform folders. After
 * the dialog the child's process group is always killed and the child terminated.
 */
#include "plugin_services/activity_import.h"

#include "i18n/ui_language.h"
#include "platform/process/child_process.h"
#include "platform/process/install_paths.h"
#include "plugin_services/dialogs.h"
#include "plugin_services/import_answer.h"
#include "plugin_services/verified_paths.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

namespace vtc {
namespace {

using namespace std::chrono_literals;

// Size of the stack buffer; one read takes at most this many bytes even when more is waiting, and
// the drain loop peeks again for the rest.
constexpr std::size_t kReadChunk = 1024;
constexpr auto kTerminateWait = 5000ms;

// Holds 1 while an import runs; only the caller whose exchange(1) returned 0 may proceed.
std::atomic<int> g_import_in_progress{0};

std::mutex g_locations_mutex;
// When set, it replaces the platform-derived locations as a whole.
std::optional<internal::ImportLocations> g_locations; // guarded by g_locations_mutex

// Stores 0 in the import-in-progress flag on every way out.
struct ImportFlagReset {
    ~ImportFlagReset() { g_import_in_progress.store(0); }
};

// An empty path with a message is how every error reaches the caller.
ActivityImportResult failure(const char* message) {
    return {std::string(), std::string(message)};
}

// The poll state of one running companion.
struct ActivityImportChild {
    platform::ChildProcess* process = nullptr;
    std::string output; // at most kImportAnswerMaxBytes
    bool finished = false;
    bool failed = false;
    bool cancelled = false;
    bool pipe_closed = false;

    // Output is cleared so a partial answer is never parsed, and finished stops any further drain
    // or exit poll.
    void mark_failed() {
        failed = true;
        output.clear();
        finished = true;
    }
    void mark_cancelled() {
        cancelled = true;
        output.clear();
        finished = true;
    }
};

// Reads until nothing waits, the pipe closes or the child is marked done. A closed pipe is not a
// failure by itself; the exit state decides that.
void drain_child_output(ActivityImportChild& child) {
    std::array<std::uint8_t, kReadChunk> buffer{};
    while (!child.pipe_closed && !child.finished) {
        std::size_t waiting = 0;
        const auto peek = child.process->peek_output(waiting);
        if (peek == platform::ChildProcess::PeekResult::closed) {
            child.pipe_closed = true;
            return;
        }
        if (peek == platform::ChildProcess::PeekResult::failed) {
            child.mark_failed();
            return;
        }
        // An open but empty pipe ends the loop so the dialog gets control back until the next
        // tick.
        if (waiting == 0) {
            return;
        }
        // All that waits counts, not one read's worth.
        if (waiting > kImportAnswerMaxBytes - child.output.size()) {
            child.mark_failed();
            return;
        }
        std::size_t read = 0;
        // A read that returns zero bytes after the peek reported waiting data counts as failure.
        if (!child.process->read_output(buffer.data(), std::min(waiting, buffer.size()), read) ||
            read == 0) {
            child.mark_failed();
            return;
        }
        child.output.append(reinterpret_cast<const char*>(buffer.data()), read);
    }
}

// On exit it drains again, because output written just before exit can arrive after the first
// drain.
platform::WaitTick poll_tick(ActivityImportChild& child) {
    if (!child.finished) {
        drain_child_output(child);
    }
    if (!child.finished) {
        switch (child.process->poll_exit()) {
        case platform::ChildProcess::ExitState::running:
            break;
        case platform::ChildProcess::ExitState::failed:
        case platform::ChildProcess::ExitState::lost:
            child.mark_failed();
            break;
        case platform::ChildProcess::ExitState::exited:
            drain_child_output(child);
            if (!child.finished) {
                const auto code = child.process->exit_code();
                // A missing exit code fails the import just as a nonzero code does.
                if (!code || *code != 0) {
                    child.mark_failed();
                } else {
                    child.finished = true;
                }
            }
            break;
        }
    }
    return child.finished ? platform::WaitTick::finished : platform::WaitTick::keep_waiting;
}

void terminate_import_child(platform::ChildProcess& process) {
    process.terminate(kTerminateWait);
}

ActivityImportResult take_import_result(const ActivityImportChild& child,
                                        const internal::ImportLocations& locations) {
    // The checks go in order: cancelled gives an empty result with no error, then failed, then
    // empty output. A parsed answer with an empty path gets the failure message.
    if (child.cancelled) {
        return {};
    }
    if (child.failed) {
        return failure(kImportFailedMessage);
    }
    if (child.output.empty()) {
        return {}; // ended with 0 and said nothing
    }
    ActivityImportResult result;
    result.path =
        read_activity_import_answer(child.output, locations.data_folder, locations.imported_folder);
    if (result.path.empty()) {
        result.error = kImportFailedMessage;
    }
    return result;
}

ActivityImportResult run_import_wait_dialog(platform::ChildProcess& process,
                                            const internal::ImportLocations& locations) {
    ActivityImportChild child;
    child.process = &process;
    const UiLanguage language = current_ui_language();
    platform::WaitDialogRequest request;
    request.title = std::string(translate(language, "Import from COROS / Garmin..."));
    request.text = std::string(translate(
        language,
        "Choose an activity in the import window. Resolve will apply it when you finish."));
    request.cancel_label = std::string(translate(language, "Cancel"));
    request.tick_interval = 30ms;
    const platform::WaitDialogOutcome outcome =
        internal::dialog_backend().wait_dialog(request, [&child] { return poll_tick(child); });
    // Cancelling counts only if the child had not finished yet; a child that finished in the same
    // moment keeps its result.
    if (outcome == platform::WaitDialogOutcome::cancelled && !child.finished) {
        child.mark_cancelled();
    }
    // A dialog that closed while the child was still running, or that failed, marks the import
    // failed, which also discards any output.
    if (outcome == platform::WaitDialogOutcome::failed || !child.finished) {
        child.mark_failed();
    }
    if (child.failed || child.cancelled) {
        terminate_import_child(process);
    }
    return take_import_result(child, locations);
}

} // namespace

std::string_view ui_language_tag(UiLanguage language) noexcept {
    return ui_language_info(language).tag;
}

// Any exception, including one from building the default locations, becomes the generic failure
// message.
ActivityImportResult run_activity_import() noexcept {
    try {
        return internal::run_activity_import(internal::default_import_locations());
    } catch (...) {
        return failure(kImportFailedMessage);
    }
}

namespace internal {

// The override is copied under the lock; otherwise the locations are rebuilt on each call. The
// data and imported folders are set only when both exist, so a missing one leaves imported_folder
// empty and the import reports not installed.
ImportLocations default_import_locations() {
    {
        std::lock_guard lock(g_locations_mutex);
        if (g_locations) {
            return *g_locations;
        }
    }
    ImportLocations locations;
    locations.install_folder = platform::companion_install_folder();
    locations.program_name = platform::companion_program_name();
    const auto data = platform::user_data_folder();
    const auto folder = platform::imported_activities_folder();
    if (data && folder) {
        locations.data_folder = data->string();
        locations.imported_folder = folder->string();
    }
    return locations;
}

void set_companion_locations(std::optional<ImportLocations> locations) {
    std::lock_guard lock(g_locations_mutex);
    g_locations = std::move(locations);
}

ActivityImportResult run_activity_import(const ImportLocations& locations) noexcept {
    // The loser returns before the reset guard exists, so it never clears the flag of the import
    // that is running.
    if (g_import_in_progress.exchange(1) != 0) {
        return failure(kImportFailedMessage); // the running import clears the flag
    }
    const ImportFlagReset reset;
    try {
        if (locations.install_folder.empty() || locations.imported_folder.empty()) {
            return failure(kImportNotInstalledMessage);
        }
        // Held until the import ends: the program cannot be swapped while it starts.
        const std::optional<VerifiedProgram> companion =
            open_verified_program(locations.install_folder, locations.program_name);
        if (!companion) {
            return failure(kImportNotInstalledMessage);
        }

        // Without a wait dialog on this thread (another thread than the UI thread, or no
        // display) the companion is not started at all.
        if (!internal::dialog_backend().can_show()) {
            // Returns an empty result with no error, the same shape a cancel gives.
            return {};
        }

        platform::ChildLaunch launch;
        launch.program_fd = companion->program.get();
        // The child's directory comes from the last handle in the verified folder chain, not from
        // a path string.
        launch.directory_fd = companion->folder.back().get();
        launch.arguments = {companion->path, "--import-activity",
                            std::string(ui_language_tag(current_ui_language()))};
        platform::ChildStartError start_error = platform::ChildStartError::none;
        std::unique_ptr<platform::ChildProcess> process =
            platform::ChildProcess::start(launch, start_error);
        if (!process) {
            return failure(kImportWindowFailedMessage);
        }

        ActivityImportResult result = run_import_wait_dialog(*process, locations);
        // Closing the job: nothing the companion started outlives the import.
        process->kill_group();
        terminate_import_child(*process);
        process.reset();
        return result;
    } catch (...) {
        return failure(kImportFailedMessage);
    }
}

} // namespace internal

} // namespace vtc
