/*
 * Supplies the error-reporting library with a backend for the companion program's crash report:
 * each library start prepares a layout and arms the platform handler, with take_crash_arming as
 * its gate, and each shutdown disarms it.
 */
#include "diagnostics/crash_handler.h"

#include "diagnostics/crash_event.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/sentry/sentry.h"
#include "platform/system/crash_report.h"

namespace vtc {

namespace {

int start_handler(void*, const sentry_options_t*) {
    if (auto layout = prepare_crash_report()) {
        platform::arm_crash_report(std::move(*layout), take_crash_arming);
    }
    // Without a handler diagnostics still run; a failure here must not stop them.
    return 0;
}

void stop_handler(void*) {
    platform::disarm_crash_report();
}

} // namespace

sentry_backend_s* make_crash_handler() {
    // Value-initialised, so every hook left unset is null.
    sentry_backend_hooks_t hooks{};
    hooks.startup = start_handler;
    hooks.shutdown = stop_handler;
    return sentry_backend_new(&hooks);
}

void use_companion_crash_handler() noexcept {
    platform::install_alternate_signal_stack();
    diagnostics_use_manager_profile(make_crash_handler);
}

} // namespace vtc
