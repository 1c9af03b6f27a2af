#pragma once

// For tests and test programs that run GTK for real. Linking vtc_test_gtk also gives the
// program LeakSanitizer's suppressions for GTK, GLib, fontconfig and friends, whose
// process-lifetime caches look like leaks.

#include <chrono>

namespace vtc::test {

// Turns GTK's loop for `duration`, as the program's loop would.
void pump(std::chrono::milliseconds duration);

} // namespace vtc::test
