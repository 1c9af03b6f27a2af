#pragma once

// For tests and test programs that run GTK for real. Linking vtc_test_gtk also gives the
// program LeakSanitizer's suppressions for GTK, GLib, fontconfig and friends, whose
// process-lifetime caches look like leaks.

#include <chrono>
#include <functional>

namespace vtc::test {

// Turns GTK's loop for `duration`, as the program's loop would.
void pump(std::chrono::milliseconds duration);

// Turns GTK's loop until `done` holds (true), or for at most `limit` (false).
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

} // namespace vtc::test
