/*
 * Wraps the telemetry core as a FitValidator: a path passes when the core builds a session from
 * it, and that session is released at once.
 */
#include "activity_import/fit/validation.h"

#include "core/vtc_core.h"

namespace vtc::activity {

FitValidator core_fit_validator() {
    return [](const std::filesystem::path& path) {
        VTCTelemetrySession* session = vtc_session_create_v1(path.c_str(), nullptr);
        if (session == nullptr) {
            return false;
        }
        vtc_session_release_v1(session);
        return true;
    };
}

} // namespace vtc::activity
