/*
 * Runs the process-wide diagnostics service: a never-destroyed runtime, a reference-counted start
 * and stop, and one worker thread that owns the Sentry library's lifetime. Callers on any thread
 * push reports and breadcrumb bytes into a fixed queue and ring guarded by queue_mutex, which they
 * take only with try_lock, so they never wait and their input is dropped while it is busy. Each
 * worker pass re-reads consent, initialises or closes the library to match, pops the oldest report
 * with a copy of the ring, and builds a handled event only for the first report of a later day,
 * then sleeps for pass_interval or until stopped. The accepting, enabled and stop atomics are read
 * without a lock on the reporting path.
 */
#include "diagnostics/diagnostics.h"

#include "diagnostics/events.h"
#include "diagnostics/files.h"
#include "diagnostics/runtime.h"
#include "diagnostics/transport.h"
#include "platform/files/folders.h"
#include "platform/system/module.h"
#include "platform/system/system_info.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vtc {

namespace {

using internal::diagnostics_runtime;
using internal::DiagnosticsRuntime;

// Upper bounds for clamping caller-supplied numbers before they reach an event.
constexpr std::int32_t max_host_version = 10000;
constexpr std::int32_t max_render_size = 32768;
constexpr double max_fps = 1000;

// Both callers hold queue_mutex; zeroing the counts and head is enough, because stale entries are
// never read past queue_count or breadcrumb_count.
void clear_queue_and_ring(DiagnosticsRuntime& runtime) {
    runtime.queue_count = 0;
    runtime.breadcrumb_count = 0;
    runtime.breadcrumb_head = 0;
}

// Duplicates are judged on these three fields only, so a report differing just in render size, fps
// or frames is still dropped while an equal one waits in the queue.
bool same_report(const DiagnosticReport& a, const DiagnosticReport& b) {
    return a.operation == b.operation && a.error == b.error && a.core_code == b.core_code;
}

// The settings may supply their own day function; otherwise the day comes from the system clock.
std::uint64_t today(const internal::DiagnosticsSettings& settings) {
    return settings.today != nullptr ? settings.today() : current_day();
}

bool init_sentry(DiagnosticsRuntime& runtime, const std::filesystem::path& folder) {
    const auto& settings = internal::diagnostics_settings();
    auto fresh = sentry_uuid_new_v4();
    // 36 characters of UUID text plus the terminating NUL.
    char fresh_text[37];
    sentry_uuid_as_string(&fresh, fresh_text);
    auto id = read_installation_id(folder, fresh_text);
    // The buffer is zeroed first, so an empty id (damaged file or invalid fresh UUID) leaves it
    // all zeros, and a 36-character id fills it with no terminator inside those 36 bytes.
    std::memset(runtime.installation_id, 0, sizeof runtime.installation_id);
    std::memcpy(runtime.installation_id, id.data(), std::min<std::size_t>(id.size(), 36));

    auto* options = sentry_options_new();
    if (options == nullptr) {
        return false;
    }
    sentry_options_set_dsn(options, settings.dsn.c_str());
    sentry_options_set_release(options, internal::diagnostics_release_name);
    sentry_options_set_environment(options, "production");
    sentry_options_set_debug(options, 0);
    sentry_options_set_traces_sample_rate(options, 0);
    sentry_options_set_send_client_reports(options, 0);
    sentry_options_set_auto_session_tracking(options, 0);
    sentry_options_set_max_breadcrumbs(options, internal::diagnostics_breadcrumb_size);
    // Closing waits for the transport, whose own gates bound each send.
    sentry_options_set_shutdown_timeout(options, UINT64_MAX);
    // With consent required, the library holds back events until sentry_user_consent_give runs
    // after init; run_worker revokes it on opt-out.
    sentry_options_set_require_user_consent(options, 1);
    sentry_options_set_before_send(options, diagnostics_before_send, nullptr);
    sentry_options_set_symbolize_stacktraces(options, 0);
    // Inside a host process there is no crash handler; the companion program brings its own.
    sentry_options_set_backend(options, runtime.manager && runtime.crash_handler != nullptr
                                            ? runtime.crash_handler()
                                            : nullptr);

    // The transport gets pointers to the runtime's enabled and stop flags, so it can recheck them
    // during a send.
    DiagnosticsTransport state;
    state.folder = folder;
    state.enabled = &runtime.enabled;
    state.stop = &runtime.stop;
    state.manager = runtime.manager;
    state.envelope_url = envelope_url_from_dsn(settings.dsn).value_or("");
    state.routing = settings.routing;
    state.today = settings.today;
    state.step_timeout = settings.step_timeout;
    state.exchange_limit = settings.exchange_limit;
    auto* transport = create_diagnostics_transport(state);
    if (transport == nullptr) {
        // The options are freed here only because sentry_init is never reached; once it is called,
        // the library takes them over.
        sentry_options_free(options);
        return false;
    }
    sentry_options_set_transport(options, transport);
    // The database folder and its parent are owner-only, also when an older version made the
    // parent open to others.
    auto database = internal::diagnostics_database_folder(folder, runtime.manager);
    std::error_code error;
    if (platform::create_private_folders(database, error)) {
        platform::keep_folder_private(database.parent_path());
    }
    sentry_options_set_database_path(options, database.c_str());
    // On failure initialised stays false, so the next pass with consent tries init_sentry again.
    if (sentry_init(options) != 0) {
        return false;
    }

    sentry_set_context("device", internal::device_context());
    sentry_user_consent_give();
    return true;
}

void run_worker(DiagnosticsRuntime& runtime, const std::filesystem::path& folder) {
    const auto& settings = internal::diagnostics_settings();
    // Without a DSN nothing can leave, so nothing is set up or written either (no installation
    // id, no database folder); reports are still taken and dropped.
    const bool can_send = envelope_url_from_dsn(settings.dsn).has_value();
    bool initialised = false;
    std::uint64_t last_day = 0;
    try {
        // Each pass follows the consent file, so an opt-out or opt-in made by another process
        // takes effect within one pass_interval.
        while (!runtime.stop.load()) {
            const bool consent = diagnostics_consent_given(folder);
            runtime.enabled.store(consent);
            // Without a usable DSN the library is never set up, yet reports are still popped and
            // discarded below.
            if (consent && !initialised && can_send) {
                initialised = init_sentry(runtime, folder);
            } else if (!consent && initialised) {
                sentry_user_consent_revoke();
                sentry_close();
                initialised = false;
            }

            DiagnosticReport report;
            bool taken = false;
            std::uint8_t crumbs[internal::diagnostics_breadcrumb_size];
            std::size_t crumb_count = 0;
            {
                std::lock_guard lock(runtime.queue_mutex);
                // FIFO pop: the first report is taken and the rest shifted down one place while
                // the lock is held.
                if (runtime.queue_count > 0) {
                    report = runtime.queue[0];
                    std::copy(runtime.queue.begin() + 1,
                              runtime.queue.begin() +
                                  static_cast<std::ptrdiff_t>(runtime.queue_count),
                              runtime.queue.begin());
                    --runtime.queue_count;
                    taken = true;
                    crumb_count = static_cast<std::size_t>(runtime.breadcrumb_count);
                    // Oldest crumb first: with head 2 and count 3, start is (2 + S - 3) % S = S -
                    // 1, giving ring slots S-1, 0, 1. The ring is not cleared, so the next report
                    // gets the same crumbs plus any new ones.
                    auto start = (runtime.breadcrumb_head + internal::diagnostics_breadcrumb_size -
                                  runtime.breadcrumb_count) %
                                 internal::diagnostics_breadcrumb_size;
                    for (std::size_t i = 0; i < crumb_count; ++i) {
                        crumbs[i] =
                            runtime
                                .breadcrumbs[(start + i) % internal::diagnostics_breadcrumb_size];
                    }
                }
            }

            // A report popped without consent is dropped, never kept for later.
            if (taken && consent) {
                const auto day = today(settings);
                // Since last_day starts at 0, a day of 0 never builds an event, and after the
                // first report of a day every later one that day is discarded.
                if (initialised && day > last_day) {
                    last_day = day;
                    // Consent is read again just before arming, so an opt-out written during this
                    // pass stops the event.
                    if (diagnostics_consent_given(folder)) {
                        // Arming comes before the build because the before_send hook drops handled
                        // events while no arming is left.
                        runtime.handled_armed.store(true);
                        internal::build_handled_event(report, crumbs, crumb_count);
                    }
                }
            }
            // Counted on every pass, whether or not a report was taken.
            runtime.worker_passes.fetch_add(1);

            std::unique_lock lock(runtime.wait_mutex);
            // diagnostics_stop sets stop while holding wait_mutex, so the predicate cannot miss a
            // wake that arrives between the check and the wait.
            runtime.wake.wait_for(lock, settings.pass_interval,
                                  [&] { return runtime.stop.load(); });
        }
    } catch (...) {
        // After an exception no further passes run; the library is still closed below if it was
        // initialised.
        runtime.enabled.store(false);
    }
    if (initialised) {
        sentry_close();
    }
}

void diagnostics_worker(DiagnosticsRuntime& runtime) {
    std::optional<std::filesystem::path> folder;
    try {
        folder = diagnostics_folder();
    } catch (...) {
    }
    // With no per-user folder the thread ends at once and diagnostics stay off until the next
    // start.
    if (!folder) {
        runtime.enabled.store(false);
        return;
    }
    runtime.crash_armed.store(true);
    run_worker(runtime, *folder);
}

} // namespace

namespace internal {

// Both singletons are leaked on purpose of lifetime: the worker and late callers may outlive
// static destruction.
DiagnosticsRuntime& diagnostics_runtime() noexcept {
    // Never destroyed: the worker and late callers may outlive static destruction.
    static DiagnosticsRuntime* runtime = new DiagnosticsRuntime;
    return *runtime;
}

DiagnosticsSettings& diagnostics_settings() noexcept {
    static DiagnosticsSettings* settings = new DiagnosticsSettings{VTC_DIAGNOSTICS_DSN};
    return *settings;
}

std::filesystem::path diagnostics_database_folder(const std::filesystem::path& folder,
                                                  bool manager) {
    // One database per profile, so the plug-in and the manager never share a database folder.
    return folder / "Diagnostics" / (manager ? "manager" : "plugin");
}

sentry_value_t device_context() {
    auto facts = platform::machine_facts();
    auto device = sentry_value_new_object();
    // memory_size is left out when the machine facts do not know it.
    if (facts.memory_size) {
        sentry_value_set_by_key(device, "memory_size", sentry_value_new_uint64(*facts.memory_size));
    }
    sentry_value_set_by_key(device, "processor_count",
                            sentry_value_new_uint64(facts.processor_count));
    sentry_value_set_by_key(device, "arch", sentry_value_new_string(facts.arch.c_str()));
    return device;
}

const char* diagnostics_component() noexcept {
    return diagnostics_runtime().manager ? "windows-manager" : "openfx";
}

namespace {
std::atomic<DiagnosticsReportObserver> report_observer{nullptr};
} // namespace

void set_diagnostics_report_observer(DiagnosticsReportObserver observer) noexcept {
    report_observer.store(observer);
}

} // namespace internal

// Only takes effect before the first start; once running, the profile and crash handler stay as
// they are.
void diagnostics_use_manager_profile(DiagnosticsCrashHandlerFactory crash_handler) noexcept {
    auto& runtime = diagnostics_runtime();
    std::lock_guard lock(runtime.service_mutex);
    if (runtime.start_count == 0) {
        runtime.manager = true;
        runtime.crash_handler = crash_handler;
    }
}

void diagnostics_start(std::int32_t host_major, std::int32_t host_minor,
                       std::int32_t host_micro) noexcept {
    auto& runtime = diagnostics_runtime();
    std::lock_guard lock(runtime.service_mutex);
    // Nested starts only count; the host version of the first start is the one kept.
    if (runtime.start_count != 0) {
        ++runtime.start_count;
        return;
    }
    // A plug-in must pin its own module before its worker runs; if pinning fails, start_count
    // stays 0, so a later start tries again.
    if (!runtime.manager && !runtime.module_pinned) {
        runtime.module_pinned = platform::pin_own_module();
        if (!runtime.module_pinned) {
            runtime.accepting.store(false);
            runtime.enabled.store(false);
            return;
        }
    }
    runtime.start_count = 1;
    runtime.host_major = std::clamp(host_major, 0, max_host_version);
    runtime.host_minor = std::clamp(host_minor, 0, max_host_version);
    runtime.host_micro = std::clamp(host_micro, 0, max_host_version);
    // The first stack walk loads and sets up the unwinder; reports must not pay for that.
    void* warm[4];
    sentry_unwind_stack(nullptr, warm, 4);
    runtime.stop.store(false);
    runtime.accepting.store(true);
    // Consent is read from the file now, so reports can be taken before the worker's first pass.
    runtime.enabled.store(diagnostics_enabled());
    try {
        runtime.worker = std::thread(diagnostics_worker, std::ref(runtime));
    } catch (...) {
        runtime.accepting.store(false);
        runtime.enabled.store(false);
    }
}

void diagnostics_stop() noexcept {
    auto& runtime = diagnostics_runtime();
    std::lock_guard lock(runtime.service_mutex);
    // A stop with no start outstanding is ignored; only the last of nested stops tears down.
    if (runtime.start_count == 0 || --runtime.start_count > 0) {
        return;
    }
    runtime.accepting.store(false);
    runtime.enabled.store(false);
    {
        std::lock_guard wait(runtime.wait_mutex);
        runtime.stop.store(true);
    }
    runtime.wake.notify_all();
    // A worker that could not be started leaves nothing to join.
    if (runtime.worker.joinable()) {
        try {
            runtime.worker.join();
        } catch (...) {
            runtime.worker.detach();
        }
    }
    // The worker's last pass may have stored its consent after the store above.
    runtime.enabled.store(false);
    std::lock_guard queue(runtime.queue_mutex);
    clear_queue_and_ring(runtime);
    runtime.handled_armed.store(false);
    runtime.crash_armed.store(false);
}

// The ring overwrites its oldest byte once full: head advances modulo the ring size and the count
// saturates at that size.
void diagnostics_add_breadcrumb(DiagnosticOperation operation) noexcept {
    auto& runtime = diagnostics_runtime();
    if (!runtime.accepting.load() || !runtime.enabled.load()) {
        return;
    }
    // try_to_lock keeps callers from blocking; a breadcrumb is lost while the worker or a report
    // holds the lock.
    std::unique_lock lock(runtime.queue_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    runtime.breadcrumbs[runtime.breadcrumb_head] = static_cast<std::uint8_t>(operation);
    runtime.breadcrumb_head = (runtime.breadcrumb_head + 1) % internal::diagnostics_breadcrumb_size;
    runtime.breadcrumb_count = std::min<std::uint64_t>(runtime.breadcrumb_count + 1,
                                                       internal::diagnostics_breadcrumb_size);
}

// noinline keeps __builtin_return_address(0) pointing into the caller. The observer sees every
// report, even while diagnostics are off, and before any clamping.
__attribute__((noinline)) void diagnostics_report(DiagnosticReport& report,
                                                  bool skip_stack) noexcept {
    if (const auto observer = internal::report_observer.load()) {
        observer(report);
    }
    auto& runtime = diagnostics_runtime();
    if (!runtime.accepting.load() || !runtime.enabled.load()) {
        return;
    }
    report.render_width = std::clamp(report.render_width, 0, max_render_size);
    report.render_height = std::clamp(report.render_height, 0, max_render_size);
    // NaN, infinities and values outside 0 to 1000 all become 0.
    if (!(std::isfinite(report.fps) && report.fps >= 0 && report.fps <= max_fps)) {
        report.fps = 0;
    }
    // The caller's address alone is kept when skip_stack is set; otherwise the unwound stack
    // replaces it.
    report.frames[0] = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    report.frame_count = 1;
    if (!skip_stack) {
        void* frames[32];
        auto count = sentry_unwind_stack(nullptr, frames, 32);
        for (std::size_t i = 0; i < count; ++i) {
            report.frames[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
        }
        report.frame_count = count;
    }
    std::unique_lock lock(runtime.queue_mutex, std::try_to_lock);
    // A full queue or a busy lock drops the report rather than waiting.
    if (!lock.owns_lock() || runtime.queue_count >= internal::diagnostics_queue_size) {
        return;
    }
    for (std::uint64_t i = 0; i < runtime.queue_count; ++i) {
        if (same_report(runtime.queue[i], report)) {
            return;
        }
    }
    runtime.queue[runtime.queue_count++] = report;
}

bool diagnostics_enabled() noexcept {
    try {
        auto folder = diagnostics_folder();
        return folder && diagnostics_consent_given(*folder);
    } catch (...) {
        return false;
    }
}

// The consent file is written first; the runtime flag changes only when that write succeeds, and
// turning diagnostics off also discards the pending reports and crumbs.
bool diagnostics_set_enabled(bool enable) noexcept {
    try {
        auto folder = diagnostics_folder();
        if (!folder || !write_diagnostics_consent(*folder, enable)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    auto& runtime = diagnostics_runtime();
    runtime.enabled.store(enable);
    if (!enable) {
        std::lock_guard lock(runtime.queue_mutex);
        clear_queue_and_ring(runtime);
    }
    return true;
}

} // namespace vtc
