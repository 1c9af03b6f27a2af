#pragma once

// What a diagnostics event may contain: the handled event built from a report, and the
// before_send hook that rebuilds every outgoing event from an allow-list.

#include "diagnostics/sentry/sentry.h"

namespace vtc {

// The library's before_send hook. Takes over `event`; returns the rebuilt event, or null (drop)
// while diagnostics are off or when no arming of the worker is left for this kind of event.
sentry_value_t diagnostics_before_send(sentry_value_t event, void* hint, void* user_data);

// Strips registers and every file, source and variable member from the frames, in place.
void clean_stack_frames(sentry_value_t stacktrace);

namespace internal {

// The rebuilding half of the hook, without its gate: a new event holding only what may leave
// the machine. Takes over `event`.
sentry_value_t sanitize_event(sentry_value_t event, bool handled);

} // namespace internal

} // namespace vtc
