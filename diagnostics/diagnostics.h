#pragma once

// Opt-out error reporting of the plug-in and the companion program. One process-wide runtime:
// counted start and stop (factory load and unload in the plug-in), breadcrumbs and reports that
// any thread may file without blocking, and the user's consent switch. Reports travel to a worker
// thread, which turns at most one a day into an event for the error-reporting service. No
// function here throws.

#include <cstdint>

struct sentry_backend_s;

namespace vtc {

// What the program was doing; the names are the tag values the service sees.
enum class DiagnosticOperation : std::uint8_t {
    render = 0,        // "render"
    fit_load = 1,      // "fit.load"
    weather_fetch = 2, // "weather.fetch"
    update_check = 6,  // "update.check"
    startup = 7,       // "startup"
};

// What went wrong; any other code is sent as "unknown".
enum class DiagnosticError : std::uint8_t {
    render_image_format = 0,        // "render.image_format"
    render_missing_session = 1,     // "render.missing_session"
    render_frame_rate = 2,          // "render.frame_rate"
    core_sample = 3,                // "core.sample"
    core_load = 4,                  // "core.load"
    render_renderer = 5,            // "render.renderer"
    weather_fetch_failed = 6,       // "weather.fetch_failed"
    update_failed = 10,             // "update.failed"
    startup_failed = 11,            // "startup.failed"
    render_output_unavailable = 12, // "render.output_unavailable"
    render_image_components = 13,   // "render.image_components"
    render_image_depth = 14,        // "render.image_depth"
    render_project_bounds = 15,     // "render.project_bounds"
};

// "unknown" for codes outside the lists.
const char* diagnostic_operation_name(DiagnosticOperation operation) noexcept;
const char* diagnostic_error_name(DiagnosticError error) noexcept;

// One handled failure, a plain fixed-size record. Two reports are the same when operation,
// error and core_code are equal.
struct DiagnosticReport {
    DiagnosticOperation operation = DiagnosticOperation::render;
    DiagnosticError error = DiagnosticError::render_renderer;
    std::int32_t core_code = 0;     // the failing component's own code
    std::int32_t render_width = 0;  // pixels
    std::int32_t render_height = 0; // pixels
    double fps = 0;
    std::int32_t gauge_kind = -1; // GaugeKind, -1 for none
    bool interactive = false;
    std::uint32_t timeline_point_count = 0;
    std::uint64_t available_field_mask = 0; // VTCSampleFields
    std::int32_t output_components = -1;    // -1: unknown
    std::int32_t output_depth = -1;         // -1: unknown
    std::uint64_t frames[32] = {};          // instruction addresses, innermost first
    std::uint64_t frame_count = 0;
};

// Counted start: the first one (plug-in: also pins the module) stores the host version, each
// part clamped to 0..10000, and starts the worker; later ones only count.
void diagnostics_start(std::int32_t host_major, std::int32_t host_minor,
                       std::int32_t host_micro) noexcept;
// Counted stop: the last one stops taking reports, joins the worker and forgets what is queued.
void diagnostics_stop() noexcept;

// Records the operation in the ring of the last 32; skipped when the ring is busy.
void diagnostics_add_breadcrumb(DiagnosticOperation operation) noexcept;

// Clamps the sizes and frame rate in place, records the stack (only the caller's return address
// with skip_stack) and queues a copy. Never blocks and never allocates: a busy queue, a full one
// (8) or one already holding the same report drops it.
void diagnostics_report(DiagnosticReport& report, bool skip_stack) noexcept;

// Whether the per-user folder is known and the user has not opted out.
bool diagnostics_enabled() noexcept;
// Writes or removes the opt-out marker; false when that failed (nothing changed then).
bool diagnostics_set_enabled(bool enable) noexcept;

// The companion program calls this once, before its first diagnostics_start: its own budget
// files, database folder and component tag, crash events allowed, and its crash handler (made
// anew for each start of the error-reporting library; null for none).
using DiagnosticsCrashHandlerFactory = sentry_backend_s* (*)();
void diagnostics_use_manager_profile(DiagnosticsCrashHandlerFactory crash_handler) noexcept;

} // namespace vtc
