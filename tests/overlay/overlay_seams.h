#pragma once

// The stand-ins a test gives the overlay bundle of the tests (VelotraceSeams.ofx.bundle, the
// real overlay plus one exported entry point): the dialogs, the routes of its HTTPS clients to
// local servers, and the place of the companion program. Install them once, after loading the
// bundle and before the first instance.

#include <optional>
#include <string>

#include "platform/dialogs.h"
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

} // namespace vtc::test
