#pragma once

// The companion program's crash handler, plugged into the diagnostics runtime
// (diagnostics_use_manager_profile): while diagnostics run with the user's consent, the first
// crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) stores one crash envelope, which the next
// start sends; then the signal takes its default course.

struct sentry_backend_s;

namespace vtc {

// A new handler for one start of the error-reporting library; null when it cannot be made.
sentry_backend_s* make_crash_handler();

// Sets the profile and gives the calling thread an alternate signal stack; once, on the main
// thread, before diagnostics start.
void use_companion_crash_handler() noexcept;

} // namespace vtc
