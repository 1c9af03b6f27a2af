/*
 * Turns GTK's event loop for tests that run GTK for real, and tells LeakSanitizer to ignore leaks
 * from the GUI libraries. pump_until calls pump in 10 ms rounds until its condition holds or its
 * limit passes.
 */
#include "tests/support/gtk_support.h"

#include <gtk/gtk.h>

#include <thread>

// LeakSanitizer looks up this C-linkage, exported symbol. Each line suppresses leaks whose
// allocation stack includes the named library.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libharfbuzz.so\nleak:libX11.so\nleak:libatk\nleak:libgdk_pixbuf\n"
           "leak:libepoxy.so\nleak:libxkbcommon.so\nleak:libdbus\nleak:libfreetype\n";
}

namespace vtc::test {

void pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        // Non-blocking iterations drain only what is already pending, so pump can return on time.
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
        // The sleep keeps the loop from spinning. pump can overrun duration by one round plus
        // event handling.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // done is checked before pumping, so a condition that already holds returns true at once, even
    // with a limit of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        pump(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace vtc::test
