/*
 * Maps operation and error codes to the tag strings the service sees, builds events from handled
 * reports, and passes outgoing events through an allow-list. build_handled_event turns a queued
 * report and its breadcrumb codes into an event and captures it. diagnostics_before_send lets an
 * event through only when it was stored at an earlier run or its kind's armed flag was still set,
 * then hands it to sanitize_event. sanitize_event rebuilds the event from selected keys,
 * overwrites exception text, strips paths and frame details, and keeps only tags and breadcrumbs
 * whose names appear in the lists below. The enabled, handled_armed and crash_armed flags live in
 * the shared runtime.
 */
#include "diagnostics/events.h"

#include "diagnostics/runtime.h"

#include <cstring>
#include <string>

namespace vtc {

namespace {

// Every exception value is replaced with this text, so no message from the incoming event is sent.
constexpr const char* failure_text = "Native diagnostic failure";
// Caps how many incoming breadcrumbs sanitize_event reads, not how many it keeps.
constexpr std::size_t max_breadcrumbs_examined = 32;

// These must hold the same strings as diagnostic_operation_name and diagnostic_error_name; a name
// missing here makes sanitize_event drop that tag or breadcrumb.
const char* const operation_names[] = {"render", "fit.load", "weather.fetch", "update.check",
                                       "startup"};
const char* const error_names[] = {"render.image_format",
                                   "render.missing_session",
                                   "render.frame_rate",
                                   "core.sample",
                                   "core.load",
                                   "render.renderer",
                                   "weather.fetch_failed",
                                   "update.failed",
                                   "startup.failed",
                                   "render.output_unavailable",
                                   "render.image_components",
                                   "render.image_depth",
                                   "render.project_bounds"};

// A linear strcmp search; callers pass only text taken from values already checked to be strings.
template <std::size_t N>
bool is_known(const char* const (&names)[N], const char* text) {
    for (const char* name : names) {
        if (std::strcmp(name, text) == 0) {
            return true;
        }
    }
    return false;
}

bool is_string(sentry_value_t value) {
    return sentry_value_get_type(value) == SENTRY_VALUE_TYPE_STRING;
}

// Copies a member of `from` into `to` with a new reference, when present and not null.
void copy_member(sentry_value_t to, sentry_value_t from, const char* key) {
    auto value = sentry_value_get_by_key(from, key);
    if (!sentry_value_is_null(value)) {
        // set_by_key takes over one reference, so the extra one leaves the value owned by both
        // objects; nested lists are then shared, not duplicated.
        sentry_value_incref(value);
        sentry_value_set_by_key(to, key, value);
    }
}

// Keeps the part after the last slash or backslash, so "C:\\dir\\lib.dll" gives "lib.dll"; a path
// with neither is kept whole, and a non-string gives an empty string.
sentry_value_t file_name_of(sentry_value_t path) {
    if (!is_string(path)) {
        return sentry_value_new_string("");
    }
    std::string text = sentry_value_as_string(path);
    auto cut = text.find_last_of("/\\");
    return sentry_value_new_string(cut == std::string::npos ? text.c_str()
                                                            : text.c_str() + cut + 1);
}

// Skips entries that are not objects and keeps only the listed keys, plus code_file and debug_file
// cut down to file names; a missing images list yields an empty list.
sentry_value_t sanitized_images(sentry_value_t debug_meta) {
    static const char* const kept[] = {"type",       "code_id",      "debug_id", "image_addr",
                                       "image_size", "image_vmaddr", "arch"};
    auto images = sentry_value_new_list();
    auto incoming = sentry_value_get_by_key(debug_meta, "images");
    for (std::size_t i = 0, n = sentry_value_get_length(incoming); i < n; ++i) {
        auto image = sentry_value_get_by_index(incoming, i);
        if (sentry_value_get_type(image) != SENTRY_VALUE_TYPE_OBJECT) {
            continue;
        }
        auto out = sentry_value_new_object();
        for (const char* key : kept) {
            copy_member(out, image, key);
        }
        sentry_value_set_by_key(out, "code_file",
                                file_name_of(sentry_value_get_by_key(image, "code_file")));
        sentry_value_set_by_key(out, "debug_file",
                                file_name_of(sentry_value_get_by_key(image, "debug_file")));
        sentry_value_append(images, out);
    }
    return images;
}

// The result holds only the listed keys that are present and non-null in context; a null context
// gives an empty object.
sentry_value_t filtered_context(sentry_value_t context, std::initializer_list<const char*> keys) {
    auto out = sentry_value_new_object();
    for (const char* key : keys) {
        copy_member(out, context, key);
    }
    return out;
}

// An empty text, which is what a missing or non-string tag reads as, becomes "unknown", so every
// fingerprint gets four entries.
std::string tag_or_unknown(sentry_value_t tags, const char* key) {
    auto value = sentry_value_get_by_key(tags, key);
    const char* text = sentry_value_as_string(value);
    return *text != '\0' ? std::string(text) : std::string("unknown");
}

} // namespace

// Codes outside the enum, such as breadcrumb bytes cast back to it, fall past the switch to
// "unknown".
const char* diagnostic_operation_name(DiagnosticOperation operation) noexcept {
    switch (operation) {
    case DiagnosticOperation::render:
        return "render";
    case DiagnosticOperation::fit_load:
        return "fit.load";
    case DiagnosticOperation::weather_fetch:
        return "weather.fetch";
    case DiagnosticOperation::update_check:
        return "update.check";
    case DiagnosticOperation::startup:
        return "startup";
    }
    return "unknown";
}

const char* diagnostic_error_name(DiagnosticError error) noexcept {
    switch (error) {
    case DiagnosticError::render_image_format:
        return "render.image_format";
    case DiagnosticError::render_missing_session:
        return "render.missing_session";
    case DiagnosticError::render_frame_rate:
        return "render.frame_rate";
    case DiagnosticError::core_sample:
        return "core.sample";
    case DiagnosticError::core_load:
        return "core.load";
    case DiagnosticError::render_renderer:
        return "render.renderer";
    case DiagnosticError::weather_fetch_failed:
        return "weather.fetch_failed";
    case DiagnosticError::update_failed:
        return "update.failed";
    case DiagnosticError::startup_failed:
        return "startup.failed";
    case DiagnosticError::render_output_unavailable:
        return "render.output_unavailable";
    case DiagnosticError::render_image_components:
        return "render.image_components";
    case DiagnosticError::render_image_depth:
        return "render.image_depth";
    case DiagnosticError::render_project_bounds:
        return "render.project_bounds";
    }
    return "unknown";
}

// Removes the registers and the per-frame path and source fields in place; a null stacktrace has
// no frames, so nothing changes.
void clean_stack_frames(sentry_value_t stacktrace) {
    static const char* const dropped[] = {"filename",    "abs_path",    "package",
                                          "vars",        "source_link", "context_line",
                                          "pre_context", "post_context"};
    sentry_value_remove_by_key(stacktrace, "registers");
    auto frames = sentry_value_get_by_key(stacktrace, "frames");
    for (std::size_t i = 0, n = sentry_value_get_length(frames); i < n; ++i) {
        auto frame = sentry_value_get_by_index(frames, i);
        for (const char* key : dropped) {
            sentry_value_remove_by_key(frame, key);
        }
    }
}

sentry_value_t diagnostics_before_send(sentry_value_t event, void* hint, void*) {
    auto& runtime = internal::diagnostics_runtime();
    // Only events built by build_handled_event carry a string vtc.error tag; crash events from
    // raw_crash_event carry no tags, so they count as crashes.
    const bool handled =
        is_string(sentry_value_get_by_key(sentry_value_get_by_key(event, "tags"), "vtc.error"));
    // An event stored at an earlier run was armed then; it goes through the same allow-list and
    // leaves this run's arming alone.
    const bool stored = hint == &sentry_stored_event_hint;
    auto& armed = handled ? runtime.handled_armed : runtime.crash_armed;
    // For events from this run, the exchange consumes the flag even when diagnostics turn out to
    // be disabled; stored events short-circuit past it.
    const bool was_armed = stored || armed.exchange(false);
    if (!runtime.enabled.load() || !was_armed) {
        // The hook owns the event, so a dropped event is released, and null is returned to discard
        // it.
        sentry_value_decref(event);
        return sentry_value_new_null();
    }
    return internal::sanitize_event(event, handled);
}

namespace internal {

sentry_value_t sanitize_event(sentry_value_t event, bool handled) {
    auto& runtime = diagnostics_runtime();
    auto incoming_tags = sentry_value_get_by_key(event, "tags");
    auto out = sentry_value_new_object();
    // Any top-level key not listed here is dropped; debug_meta, tags, user, contexts and
    // breadcrumbs are rebuilt below.
    for (const char* key : {"event_id", "timestamp", "platform", "level", "release", "environment",
                            "exception", "threads", "fingerprint"}) {
        copy_member(out, event, key);
    }
    // The exception and thread lists are shared with the incoming event, which is released
    // below without being read again, so they are cleaned in place.
    auto exceptions = sentry_value_get_by_key(sentry_value_get_by_key(out, "exception"), "values");
    for (std::size_t i = 0, n = sentry_value_get_length(exceptions); i < n; ++i) {
        auto exception = sentry_value_get_by_index(exceptions, i);
        // Type and value are overwritten whatever the incoming exception held, so the error name
        // set by build_handled_event becomes VTCDiagnosticError.
        sentry_value_set_by_key(
            exception, "type",
            sentry_value_new_string(handled ? "VTCDiagnosticError" : "NativeCrash"));
        sentry_value_set_by_key(exception, "value", sentry_value_new_string(failure_text));
        clean_stack_frames(sentry_value_get_by_key(exception, "stacktrace"));
    }
    auto threads = sentry_value_get_by_key(sentry_value_get_by_key(out, "threads"), "values");
    for (std::size_t i = 0, n = sentry_value_get_length(threads); i < n; ++i) {
        auto thread = sentry_value_get_by_index(threads, i);
        sentry_value_remove_by_key(thread, "name");
        clean_stack_frames(sentry_value_get_by_key(thread, "stacktrace"));
    }

    // debug_meta is rebuilt rather than copied, so only the sanitized image fields survive.
    auto debug_meta = sentry_value_new_object();
    sentry_value_set_by_key(debug_meta, "images",
                            sanitized_images(sentry_value_get_by_key(event, "debug_meta")));
    sentry_value_set_by_key(out, "debug_meta", debug_meta);

    auto tags = sentry_value_new_object();
    auto operation = sentry_value_get_by_key(incoming_tags, "vtc.operation");
    // Operation and error tags that are not strings or not in the lists are left out, not
    // replaced.
    if (is_string(operation) && is_known(operation_names, sentry_value_as_string(operation))) {
        sentry_value_set_by_key(tags, "vtc.operation",
                                sentry_value_new_string(sentry_value_as_string(operation)));
    }
    auto error = sentry_value_get_by_key(incoming_tags, "vtc.error");
    if (is_string(error) && is_known(error_names, sentry_value_as_string(error))) {
        sentry_value_set_by_key(tags, "vtc.error",
                                sentry_value_new_string(sentry_value_as_string(error)));
    }
    // Category and component are always set, from handled and from the runtime, never from the
    // incoming tags.
    sentry_value_set_by_key(tags, "vtc.category",
                            sentry_value_new_string(handled ? "handled" : "crash"));
    sentry_value_set_by_key(tags, "vtc.component",
                            sentry_value_new_string(diagnostics_component()));
    sentry_value_set_by_key(out, "tags", tags);

    auto incoming_contexts = sentry_value_get_by_key(event, "contexts");
    // A handled event's fingerprint is component, operation, error and core_code as text: render,
    // render.frame_rate and core code 7 give [component, "render", "render.frame_rate", "7"].
    // Crash events keep any fingerprint copied above.
    if (handled) {
        auto code = sentry_value_as_int32(sentry_value_get_by_key(
            sentry_value_get_by_key(incoming_contexts, "vtc"), "core_code"));
        auto fingerprint = sentry_value_new_list();
        for (const char* key : {"vtc.component", "vtc.operation", "vtc.error"}) {
            sentry_value_append(fingerprint,
                                sentry_value_new_string(tag_or_unknown(tags, key).c_str()));
        }
        sentry_value_append(fingerprint, sentry_value_new_string(std::to_string(code).c_str()));
        sentry_value_set_by_key(out, "fingerprint", fingerprint);
    }

    // A user object is added only when an installation id is present, and it carries nothing but
    // that id.
    if (runtime.installation_id[0] != '\0') {
        auto user = sentry_value_new_object();
        sentry_value_set_by_key(user, "id", sentry_value_new_string(runtime.installation_id));
        sentry_value_set_by_key(out, "user", user);
    }

    auto contexts = sentry_value_new_object();
    // The vtc context is copied whole as build_handled_event made it, while os and device keep
    // only the listed keys.
    copy_member(contexts, incoming_contexts, "vtc");
    sentry_value_set_by_key(
        contexts, "os",
        filtered_context(sentry_value_get_by_key(incoming_contexts, "os"),
                         {"name", "version", "build", "kernel_version", "arch"}));
    sentry_value_set_by_key(contexts, "device",
                            filtered_context(sentry_value_get_by_key(incoming_contexts, "device"),
                                             {"arch", "model", "model_id", "processor_count",
                                              "processor_frequency", "memory_size"}));
    sentry_value_set_by_key(out, "contexts", contexts);

    auto breadcrumbs = sentry_value_new_list();
    auto incoming_crumbs =
        sentry_value_get_by_key(sentry_value_get_by_key(event, "breadcrumbs"), "values");
    // At most the first 32 crumbs are read; any whose message is not a known operation name is
    // skipped, and each kept crumb gets only a type and a message.
    const auto examined =
        std::min(sentry_value_get_length(incoming_crumbs), max_breadcrumbs_examined);
    for (std::size_t i = 0; i < examined; ++i) {
        auto message =
            sentry_value_get_by_key(sentry_value_get_by_index(incoming_crumbs, i), "message");
        if (is_string(message) && is_known(operation_names, sentry_value_as_string(message))) {
            auto crumb = sentry_value_new_object();
            sentry_value_set_by_key(crumb, "type", sentry_value_new_string("vtc.operation"));
            sentry_value_set_by_key(crumb, "message",
                                    sentry_value_new_string(sentry_value_as_string(message)));
            sentry_value_append(breadcrumbs, crumb);
        }
    }
    auto crumbs = sentry_value_new_object();
    sentry_value_set_by_key(crumbs, "values", breadcrumbs);
    sentry_value_set_by_key(out, "breadcrumbs", crumbs);

    // Releases the incoming event; out holds its own references to everything it shares with it.
    sentry_value_decref(event);
    return out;
}

void build_handled_event(const DiagnosticReport& report, const std::uint8_t* breadcrumbs,
                         std::size_t count) {
    auto& runtime = diagnostics_runtime();
    // A code outside the lists names itself "unknown"; sanitize_event then drops that tag, while
    // tag_or_unknown still writes "unknown" into the fingerprint.
    const char* error = diagnostic_error_name(report.error);
    const char* operation = diagnostic_operation_name(report.operation);
    auto event = sentry_value_new_event();

    auto exception = sentry_value_new_exception(error, failure_text);
    if (report.frame_count > 0) {
        void* frames[32];
        // Frames beyond 32 are cut off, matching the size of the report's frames array.
        const auto n = std::min<std::uint64_t>(report.frame_count, 32);
        for (std::uint64_t i = 0; i < n; ++i) {
            frames[i] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(report.frames[i]));
        }
        sentry_value_set_stacktrace(exception, frames, static_cast<std::size_t>(n));
    }
    sentry_event_add_exception(event, exception);

    auto tags = sentry_value_new_object();
    sentry_value_set_by_key(tags, "vtc.component",
                            sentry_value_new_string(diagnostics_component()));
    sentry_value_set_by_key(tags, "vtc.operation", sentry_value_new_string(operation));
    // The vtc.error tag is what makes diagnostics_before_send treat this event as handled and
    // consume handled_armed.
    sentry_value_set_by_key(tags, "vtc.error", sentry_value_new_string(error));
    sentry_value_set_by_key(event, "tags", tags);

    auto vtc = sentry_value_new_object();
    sentry_value_set_by_key(vtc, "core_code", sentry_value_new_int32(report.core_code));
    sentry_value_set_by_key(vtc, "render_width", sentry_value_new_int32(report.render_width));
    sentry_value_set_by_key(vtc, "render_height", sentry_value_new_int32(report.render_height));
    sentry_value_set_by_key(vtc, "fps", sentry_value_new_double(report.fps));
    sentry_value_set_by_key(vtc, "gauge_kind", sentry_value_new_int32(report.gauge_kind));
    sentry_value_set_by_key(vtc, "interactive", sentry_value_new_bool(report.interactive));
    sentry_value_set_by_key(vtc, "timeline_point_count",
                            sentry_value_new_uint64(report.timeline_point_count));
    sentry_value_set_by_key(vtc, "available_field_mask",
                            sentry_value_new_uint64(report.available_field_mask));
    sentry_value_set_by_key(vtc, "output_components",
                            sentry_value_new_int32(report.output_components));
    sentry_value_set_by_key(vtc, "output_depth", sentry_value_new_int32(report.output_depth));
    sentry_value_set_by_key(vtc, "host_major", sentry_value_new_int32(runtime.host_major));
    sentry_value_set_by_key(vtc, "host_minor", sentry_value_new_int32(runtime.host_minor));
    sentry_value_set_by_key(vtc, "host_micro", sentry_value_new_int32(runtime.host_micro));
    auto contexts = sentry_value_new_object();
    sentry_value_set_by_key(contexts, "vtc", vtc);
    sentry_value_set_by_key(event, "contexts", contexts);

    auto values = sentry_value_new_list();
    // breadcrumbs holds count operation codes, one byte each; keeping count within that buffer is
    // the caller's job.
    for (std::size_t i = 0; i < count; ++i) {
        sentry_value_append(
            values, sentry_value_new_breadcrumb(
                        "vtc.operation", diagnostic_operation_name(
                                             static_cast<DiagnosticOperation>(breadcrumbs[i]))));
    }
    auto crumbs = sentry_value_new_object();
    sentry_value_set_by_key(crumbs, "values", values);
    sentry_value_set_by_key(event, "breadcrumbs", crumbs);

    // Ownership of the event passes to the library here.
    sentry_capture_event(event);
}

} // namespace internal

} // namespace vtc
