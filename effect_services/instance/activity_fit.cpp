// The FIT workflow both effects share, on the host's UI thread: loading or restoring the activity
// that "data.fit_path" names through the instance's project-data store, choosing or importing
// it, clearing the session cache, and telling the user how it went through "data.status", the
// relink button, the host's persistent warning "fit.load_failed" and the hidden "data.revision".

#include <cmath>
#include <limits>

#include "diagnostics/diagnostics.h"
#include "effect_services/host/desktop_actions.h"
#include "effect_services/instance/activity_effect.h"
#include "effect_services/instance/fit_status.h"
#include "i18n/ui_language.h"
#include "plugin_services/dialogs.h"
#include "session/session_repository.h"

namespace vtc {

namespace {

std::string tr(UiLanguage language, std::string_view english) {
    return std::string(translate(language, english));
}

} // namespace

// Uses the effect's own frame rate when it is finite and above zero; a rate of 0 or NaN falls back
// to the output clip's rate.
double ActivityEffect::frame_rate() const {
    const double rate = getFrameRate();
    if (std::isfinite(rate) && rate > 0) {
        return rate;
    }
    return output_clip_->getFrameRate();
}

// True only for a non-empty path equal to the loaded one while a session is stored; the session is
// read through the atomic load, so a cleared slot makes this false.
bool ActivityEffect::fit_path_has_loaded_session(const std::string& path) const {
    return !path.empty() && path == loaded_fit_path_ && session() != nullptr;
}

// Holds fit_load_mutex_, so a load never overlaps the cache clear. The relink button is hidden
// first, and only a failed load or an embedding problem shows it again.
void ActivityEffect::load_fit_and_update_status(bool force, bool write_status) {
    std::lock_guard lock(fit_load_mutex_);
    const UiLanguage language = current_ui_language();
    if (!relink_fit_->getIsSecret()) {
        relink_fit_->setIsSecret(true);
    }
    const std::string path = fit_path_->getValue();
    // An empty path makes the store forget its FIT copy and empties both atomic slots. The warning
    // is always cleared, but the revision is bumped only with write_status.
    if (path.empty()) {
        project_data_->load_fit(std::string(), false);
        std::atomic_store(&project_weather_, WeatherRecords{});
        std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
        loaded_fit_path_.clear();
        if (write_status) {
            data_status_->setValue(tr(language, "Choose a FIT file before export."));
        }
        report_fit_status(std::string(), write_status);
        return;
    }
    // Without force, a path that is already loaded with a live session is left as it is, and no
    // status is written.
    if (!force && path == loaded_fit_path_ && session()) {
        return;
    }
    diagnostics_add_breadcrumb(DiagnosticOperation::fit_load);
    const SessionLoadResult result = project_data_->load_fit(path, force);
    // Runs before the outcome is known, so an embedding problem can show the relink button even
    // when the load succeeds.
    update_fit_embedding_hint();
    if (result.data) {
        // Weather first: a render that sees the new session sees its weather.
        std::atomic_store(&project_weather_, project_data_->weather);
        std::atomic_store(&session_, result.data);
        on_session_loaded(*result.data);
        loaded_fit_path_ = path;
        // Prefers the wall-clock length when it is above zero. For example, wall 3600 s and
        // duration 3400 s give 3600; a wall of 0 gives 3400.
        const double duration =
            result.data->wall_duration > 0 ? result.data->wall_duration : result.data->duration;
        if (write_status) {
            data_status_->setValue(fit_ready_status_text(language, frame_rate(), duration));
        }
        report_fit_status(std::string(), write_status);
        return;
    }
    // A failed load goes to diagnostics with gauge kind -1 and the core's code. Both slots are
    // emptied, with the session cleared before the weather this time.
    DiagnosticReport report;
    report.operation = DiagnosticOperation::fit_load;
    report.error = DiagnosticError::core_load;
    report.core_code = result.code;
    report.gauge_kind = -1;
    diagnostics_report(report, false);
    std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
    std::atomic_store(&project_weather_, WeatherRecords{});
    loaded_fit_path_.clear();
    // The status text and the button label both come from result.message. The label is the
    // localized error followed by " Relink FIT...".
    const std::string text = fit_error_status_text(language, result.message);
    show_relink_button(
        localize_fit_error(language, result.message) + " " + tr(language, "Relink FIT..."), text);
    if (write_status) {
        data_status_->setValue(text);
    }
    report_fit_status(text, write_status);
}

// Shares the load's mutex and clears the repository reached through SessionRepository::instance().
// It leaves the project weather slot untouched.
void ActivityEffect::clear_cache_workflow() {
    std::lock_guard lock(fit_load_mutex_);
    SessionRepository::instance().clear();
    std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
    loaded_fit_path_.clear();
    if (!relink_fit_->getIsSecret()) {
        relink_fit_->setIsSecret(true);
    }
    const std::string text = tr(current_ui_language(), "Cache cleared. Reload to parse FIT.");
    data_status_->setValue(text);
    // The warning is raised only while a path is set; with an empty path it is cleared. The
    // revision is bumped in both cases.
    report_fit_status(fit_path_->getValue().empty() ? std::string() : text, true);
}

// Hosts without persistent messages answer with missing-feature or unsupported, and both are
// ignored. Any other suite error propagates before the revision is bumped.
void ActivityEffect::report_fit_status(const std::string& text, bool bump) {
    try {
        if (!text.empty()) {
            setPersistentMessage(OFX::Message::eMessageWarning, "fit.load_failed", text);
        } else {
            clearPersistentMessage();
        }
    } catch (const OFX::Exception::Suite& e) {
        if (e.status() != kOfxStatErrMissingHostFeature && e.status() != kOfxStatErrUnsupported) {
            throw;
        }
    }
    if (bump) {
        const int value = data_revision_->getValue();
        // Wraps rather than overflows: 5 becomes 6, and INT_MAX becomes 0.
        data_revision_->setValue(value == std::numeric_limits<int>::max() ? 0 : value + 1);
    }
}

void ActivityEffect::update_fit_embedding_hint() {
    const UiLanguage language = current_ui_language();
    const ProjectDataStore* store = project_data_.get();
    const std::string hint =
        store != nullptr && store->embedded_fit
            ? tr(language, "FIT data travels with this project. Reload reads the original file "
                           "when available.")
            : tr(language, "Choose a FIT file to save its data with the project.");
    // Writing only on a change avoids needless host parameter updates.
    if (fit_path_->getHint() != hint) {
        fit_path_->setHint(hint);
    }
    if (store != nullptr && !store->status.empty()) {
        const std::string message = translate_or_fallback(
            language, store->status,
            "Project data could not be embedded. Keep the original FIT file for handoff.");
        show_relink_button(message + " " + tr(language, "Relink FIT..."), message);
    }
}

// Each property is compared before writing, so repeated calls with the same texts cost the host
// nothing.
void ActivityEffect::show_relink_button(const std::string& label, const std::string& hint) {
    if (relink_fit_->getLabel() != label) {
        relink_fit_->setLabel(label);
    }
    if (relink_fit_->getHint() != hint) {
        relink_fit_->setHint(hint);
    }
    if (relink_fit_->getIsSecret()) {
        relink_fit_->setIsSecret(false);
    }
}

// The weather is refreshed and its status written even when the load failed; the help appears only
// with show_help.
void ActivityEffect::after_fit_load(std::optional<double> time, bool show_help) {
    refresh_weather(false, time, true);
    if (show_help) {
        show_editing_tip();
        show_timeline_activity_colors_help(false);
    }
}

void ActivityEffect::import_activity_workflow(std::optional<double> time) {
    // An empty result means the import was cancelled, and nothing changes. Otherwise the load is
    // forced even for the same path.
    const std::string path = import_activity(*this);
    if (path.empty()) {
        return;
    }
    fit_path_->setValue(path);
    load_fit_and_update_status(true, true);
    refresh_weather(false, time, true);
    if (fit_path_has_loaded_session(path)) {
        show_editing_tip();
    }
}

void ActivityEffect::choose_fit_workflow(std::optional<double> time) {
    // nullopt means the dialog was cancelled and nothing is touched.
    const std::optional<std::string> path = choose_fit_file();
    if (!path) {
        return;
    }
    fit_path_->setValue(*path);
    load_fit_and_update_status(true, true);
    const bool loaded = fit_path_has_loaded_session(*path);
    after_fit_load(time, loaded);
}

// With reload the FIT is parsed again even when it is loaded. The help appears only for a user's
// edit of the path that loaded without reload.
void ActivityEffect::fit_path_workflow(OFX::InstanceChangeReason reason, std::optional<double> time,
                                       bool reload) {
    load_fit_and_update_status(reload, true);
    const bool loaded = fit_path_has_loaded_session(fit_path_->getValue());
    after_fit_load(time, loaded && !reload && reason == OFX::eChangeUserEdit);
}

} // namespace vtc
