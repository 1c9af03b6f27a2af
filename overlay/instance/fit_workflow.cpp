/*
 * Implements the shared FIT workflow. load reads data.fit_path, has the project-data store load
 * it, and publishes the session and weather with atomic stores. It then writes the status, the
 * relink button and the host warning through report_status. An empty path and a failed load both
 * clear the published session, the weather and the loaded path, so render threads see no old
 * activity; a failure also files a diagnostic report and shows the relink button. The parameter
 * writers compare before setting, so repeated calls leave unchanged parameters untouched.
 */
#include "overlay/instance/fit_workflow.h"

#include <cmath>
#include <limits>

#include "diagnostics/diagnostics.h"
#include "i18n/ui_language.h"
#include "overlay/instance/fit_status.h"
#include "session/session_repository.h"

namespace vtc {

namespace {

std::string tr(UiLanguage language, std::string_view english) {
    return std::string(translate(language, english));
}

} // namespace

double FitWorkflow::frame_rate() const {
    const double rate = effect->getFrameRate();
    // A NaN, infinite, zero or negative effect rate falls back to the output clip's rate.
    if (std::isfinite(rate) && rate > 0) {
        return rate;
    }
    return output->getFrameRate();
}

bool FitWorkflow::has_loaded_session(const std::string& path) const {
    // An empty path never counts as loaded, even when loaded_path is empty too.
    return !path.empty() && path == *loaded_path && std::atomic_load(session) != nullptr;
}

void FitWorkflow::load(bool force, bool write_status,
                       const std::function<void(const SessionData&)>& loaded) const {
    const UiLanguage language = current_ui_language();
    // The relink button is hidden at the start of every load. It is shown again only when the load
    // or embedding fails.
    if (!relink->getIsSecret()) {
        relink->setIsSecret(true);
    }
    const std::string path = fit_path->getValue();
    if (path.empty()) {
        store->load_fit(std::string(), false);
        std::atomic_store(project_weather, WeatherRecords{});
        std::atomic_store(session, std::shared_ptr<const SessionData>{});
        loaded_path->clear();
        if (write_status) {
            status->setValue(tr(language, "Choose a FIT file before export."));
        }
        // An empty text clears the host's warning.
        report_status(std::string(), write_status);
        return;
    }
    // Without force, the same path with a published session returns here and leaves the status and
    // revision as they are.
    if (!force && path == *loaded_path && std::atomic_load(session)) {
        return;
    }
    diagnostics_add_breadcrumb(DiagnosticOperation::fit_load);
    const SessionLoadResult result = store->load_fit(path, force);
    // Runs after every store load, whether it succeeded or failed, so the hint follows the store's
    // embedding state.
    update_embedding_hint();
    if (result.data) {
        std::atomic_store(project_weather, store->weather);
        std::atomic_store(session, result.data);
        // The callback runs before loaded_path is updated, so during it has_loaded_session still
        // reports the previous path.
        if (loaded) {
            loaded(*result.data);
        }
        *loaded_path = path;
        // wall_duration is used when positive; 0 or a negative value falls back to duration.
        const double duration =
            result.data->wall_duration > 0 ? result.data->wall_duration : result.data->duration;
        if (write_status) {
            status->setValue(fit_ready_status_text(language, frame_rate(), duration));
        }
        report_status(std::string(), write_status);
        return;
    }
    DiagnosticReport report;
    report.operation = DiagnosticOperation::fit_load;
    report.error = DiagnosticError::core_load;
    report.core_code = result.code;
    report.gauge_kind = -1;
    diagnostics_report(report, false);
    std::atomic_store(session, std::shared_ptr<const SessionData>{});
    std::atomic_store(project_weather, WeatherRecords{});
    loaded_path->clear();
    const std::string text = fit_error_status_text(language, result.message);
    // The button label pairs localize_fit_error with the relink text, while the status text, built
    // by fit_error_status_text, becomes both the hint and the warning.
    show_relink_button(
        localize_fit_error(language, result.message) + " " + tr(language, "Relink FIT..."), text);
    if (write_status) {
        status->setValue(text);
    }
    report_status(text, write_status);
}

void FitWorkflow::clear_cache() const {
    // Clears the repository shared by the whole process, not only this instance's session.
    SessionRepository::instance().clear();
    std::atomic_store(session, std::shared_ptr<const SessionData>{});
    loaded_path->clear();
    if (!relink->getIsSecret()) {
        relink->setIsSecret(true);
    }
    const std::string text = tr(current_ui_language(), "Cache cleared. Reload to parse FIT.");
    status->setValue(text);
    // The warning shows only when a path is set; the revision is bumped either way.
    report_status(fit_path->getValue().empty() ? std::string() : text, true);
}

void FitWorkflow::report_status(const std::string& text, bool bump) const {
    try {
        if (!text.empty()) {
            effect->setPersistentMessage(OFX::Message::eMessageWarning, "fit.load_failed", text);
        } else {
            effect->clearPersistentMessage();
        }
    } catch (const OFX::Exception::Suite& e) {
        // These two statuses are swallowed so that a host without persistent messages still
        // reaches the revision bump. Any other suite error propagates and skips it.
        if (e.status() != kOfxStatErrMissingHostFeature && e.status() != kOfxStatErrUnsupported) {
            throw;
        }
    }
    if (bump) {
        const int value = revision->getValue();
        // Wrapping to 0 at INT_MAX keeps the value changing on every bump without signed overflow.
        revision->setValue(value == std::numeric_limits<int>::max() ? 0 : value + 1);
    }
}

void FitWorkflow::update_embedding_hint() const {
    const UiLanguage language = current_ui_language();
    const std::string hint =
        store != nullptr && store->embedded_fit
            ? tr(language, "FIT data travels with this project. Reload reads the original file "
                           "when available.")
            : tr(language, "Choose a FIT file to save its data with the project.");
    if (fit_path->getHint() != hint) {
        fit_path->setHint(hint);
    }
    // Any non-empty store status shows the relink button. Its text comes from
    // translate_or_fallback, with the embedding message as the fallback.
    if (store != nullptr && !store->status.empty()) {
        const std::string message = translate_or_fallback(
            language, store->status,
            "Project data could not be embedded. Keep the original FIT file for handoff.");
        show_relink_button(message + " " + tr(language, "Relink FIT..."), message);
    }
}

void FitWorkflow::show_relink_button(const std::string& label, const std::string& hint) const {
    // Each setter runs only when the value differs, and likewise below.
    if (relink->getLabel() != label) {
        relink->setLabel(label);
    }
    if (relink->getHint() != hint) {
        relink->setHint(hint);
    }
    if (relink->getIsSecret()) {
        relink->setIsSecret(false);
    }
}

} // namespace vtc
