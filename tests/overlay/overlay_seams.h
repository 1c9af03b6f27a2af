#pragma once

// The overlay bundle of the tests (VelotraceSeams.ofx.bundle): the real overlay plus two
// exported entry points. One installs the stand-ins a test gives it: the dialogs, the routes of
// its HTTPS clients to local servers, and the place of the companion program; install them once,
// after loading the bundle and before the first instance. The other hands out the diagnostics
// reports the effect filed since it was installed.

#include <cstddef>
#include <optional>
#include <string>

#include "diagnostics/diagnostics.h"
#include "platform/gtk/dialogs.h"
#include "plugin_services/activity_import.h"

namespace vtc::test {

struct OverlaySeams {
    platform::DialogBackend* dialogs = nullptr; // lives as long as the process uses it
    std::string ca_pem;                         // the authority the clients trust
    std::string weather_connect_to;             // the weather service's host, to a local server
    std::string primary_api_connect_to;         // the two API hosts (update manifest)
    std::string alternate_api_connect_to;
    std::optional<internal::ImportLocations> companion;
};

using InstallOverlaySeams = void (*)(const OverlaySeams*);
inline constexpr const char* kInstallOverlaySeams = "vtc_test_install_overlay_seams";

// Moves up to `capacity` of the reports filed so far (oldest first) into `out` and forgets all of
// them; answers how many there were.
using TakeOverlayReports = std::size_t (*)(DiagnosticReport* out, std::size_t capacity);
inline constexpr const char* kTakeOverlayReports = "vtc_test_take_overlay_reports";

// Forgets what earlier tests left in the bundle's process-wide state (the weather memory cache,
// whether the colours help was shown), so that each test starts as in a new process.
using ResetOverlayState = void (*)();
inline constexpr const char* kResetOverlayState = "vtc_test_reset_overlay_state";

} // namespace vtc::test
