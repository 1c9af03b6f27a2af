// The gauge effect's parameter-change dispatcher and its FIT workflow, on the host's UI thread:
// buttons become workflows, dependent parameters stay consistent, and every handled change
// ends with the project-data save.

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "diagnostics/diagnostics.h"
#include "effect_services/desktop_actions.h"
#include "gauges/gauge_params.h"
#include "gauges/gauge_plugin.h"
#include "i18n/ui_language.h"
#include "overlay/instance/fit_status.h"
#include "overlay/params/param_names.h"
#include "plugin_services/dialogs.h"
#include "session/session_repository.h"
#include "session/user_settings.h"

namespace vtc::internal {

namespace {

// The hidden project-data chunks ("data.embedded_fit...", "data.embedded_weather...").
constexpr std::string_view kEmbeddedDataPrefix = "data.embedded_";

std::string tr(std::string_view english) {
    return std::string(translate(current_ui_language(), english));
}

std::string altitude_key(const char* suffix) {
    return std::string(kEffectAltitudeParamPrefix) + suffix;
}

} // namespace

void GaugePlugin::changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) {
    const bool user = args.reason == OFX::eChangeUserEdit;
    if (key == kParamDataRevision) {
        return;
    }
    if (key == altitude_key(kAltitudeParamValueUsesLineColor) ||
        key == altitude_key(kAltitudeParamAxisUsesUnitColor)) {
        altitude_text_.update_color_enablement();
    }
    if (std::string_view(key).starts_with(kEmbeddedDataPrefix)) {
        return;
    }
    if (key == kParamClockTimeZone) {
        update_clock_offset_enablement();
    }
    if (user) {
        request_update_check_if_bound(update_binding_);
    }
    if (key == kParamUpdateOpenManager) {
        if (user) {
            open_update_manager(*this);
        }
        return;
    }
    if (key == kParamDiagnostics) {
        if (user) {
            switch_error_diagnostics(*this);
        }
        return;
    }
    apply_pending_weather_result();
    const bool weather = weather_params_.api_key != nullptr;
    if (key == kParamTimelineRegionsHelp) {
        show_timeline_activity_colors_help(true);
    } else if (key == kParamImportActivity) {
        import_activity_workflow();
    } else if (key == kParamChooseFitFile || key == kParamRelinkFit) {
        choose_fit_workflow();
    } else if (key == kParamFitPath || key == kParamReload) {
        fit_path_workflow(args.reason, key == kParamReload);
    } else if (weather && key == gauge_keys::kWeatherApiKey) {
        api_key_workflow();
    } else if (weather && key == gauge_keys::kWeatherRefresh) {
        refresh_weather(true, true);
    } else if (key == kParamClearCache) {
        clear_cache_workflow();
    }
    save_project_data();
}

void GaugePlugin::import_activity_workflow() {
    const std::string path = import_activity(*this);
    if (path.empty()) {
        return;
    }
    fit_path_->setValue(path);
    load_fit_and_update_status(true, true);
    if (weather_params_.api_key != nullptr) {
        refresh_weather(false, true);
    }
}

void GaugePlugin::choose_fit_workflow() {
    const std::optional<std::string> path = choose_fit_file();
    if (!path) {
        return;
    }
    fit_path_->setValue(*path);
    load_fit_and_update_status(true, true);
    const bool loaded = fit_path_has_loaded_session(*path);
    if (weather_params_.api_key != nullptr) {
        refresh_weather(false, true);
    }
    if (loaded) {
        show_timeline_activity_colors_help(false);
    }
}

void GaugePlugin::fit_path_workflow(OFX::InstanceChangeReason reason, bool reload) {
    load_fit_and_update_status(reload, true);
    const bool loaded = fit_path_has_loaded_session(fit_path_->getValue());
    if (weather_params_.api_key != nullptr) {
        refresh_weather(false, true);
    }
    if (loaded && !reload && reason == OFX::eChangeUserEdit) {
        show_timeline_activity_colors_help(false);
    }
}

void GaugePlugin::api_key_workflow() {
    std::string error;
    if (write_openweather_api_key(weather_params_.api_key->getValue(), error)) {
        refresh_weather(false, true);
        return;
    }
    weather_params_.status->setValue(weather_error_status(current_ui_language(), error));
}

void GaugePlugin::clear_cache_workflow() {
    std::lock_guard lock(fit_load_mutex_);
    SessionRepository::instance().clear();
    std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
    loaded_fit_path_.clear();
    if (!common_.relink_fit->getIsSecret()) {
        common_.relink_fit->setIsSecret(true);
    }
    const std::string text = tr("Cache cleared. Reload to parse FIT.");
    common_.data_status->setValue(text);
    report_fit_status(fit_path_->getValue().empty() ? std::string() : text, true);
}

bool GaugePlugin::fit_path_has_loaded_session(const std::string& path) const {
    return !path.empty() && path == loaded_fit_path_ && std::atomic_load(&session_) != nullptr;
}

double GaugePlugin::frame_rate_for_status() {
    const double rate = getFrameRate();
    if (std::isfinite(rate) && rate > 0) {
        return rate;
    }
    return output_clip_->getFrameRate();
}

void GaugePlugin::load_fit_and_update_status(bool force, bool write_status) {
    std::lock_guard<std::mutex> lock(fit_load_mutex_);
    const UiLanguage language = current_ui_language();
    OFX::PushButtonParam* relink = common_.relink_fit;
    if (!relink->getIsSecret()) {
        relink->setIsSecret(true);
    }
    const std::string path = fit_path_->getValue();
    if (path.empty()) {
        project_data_->load_fit(std::string(), false);
        std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
        std::atomic_store(&project_weather_, WeatherRecords{});
        loaded_fit_path_.clear();
        if (write_status) {
            common_.data_status->setValue(tr("Choose a FIT file before export."));
        }
        report_fit_status(std::string(), write_status);
        return;
    }
    if (!force && path == loaded_fit_path_ && std::atomic_load(&session_)) {
        return;
    }
    diagnostics_add_breadcrumb(DiagnosticOperation::fit_load);
    const SessionLoadResult result = project_data_->load_fit(path, force);
    update_fit_embedding_hint();
    if (result.data) {
        std::atomic_store(&project_weather_, project_data_->weather);
        std::atomic_store(&session_, result.data);
        loaded_fit_path_ = path;
        const double duration =
            result.data->wall_duration > 0 ? result.data->wall_duration : result.data->duration;
        if (write_status) {
            common_.data_status->setValue(
                fit_ready_status_text(language, frame_rate_for_status(), duration));
        }
        report_fit_status(std::string(), write_status);
        return;
    }
    DiagnosticReport report;
    report.operation = DiagnosticOperation::fit_load;
    report.error = DiagnosticError::core_load;
    report.core_code = result.code;
    report.gauge_kind = -1;
    diagnostics_report(report, false);
    std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
    std::atomic_store(&project_weather_, WeatherRecords{});
    loaded_fit_path_.clear();
    const std::string status = fit_error_status_text(language, result.message);
    show_relink_button(localize_fit_error(language, result.message) + " " + tr("Relink FIT..."),
                       status);
    if (write_status) {
        common_.data_status->setValue(status);
    }
    report_fit_status(status, write_status);
}

void GaugePlugin::report_fit_status(const std::string& text, bool bump) {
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
        const int value = common_.data_revision->getValue();
        common_.data_revision->setValue(value == std::numeric_limits<int>::max() ? 0 : value + 1);
    }
}

void GaugePlugin::update_fit_embedding_hint() {
    const UiLanguage language = current_ui_language();
    const std::string hint(
        project_data_ && project_data_->embedded_fit
            ? translate(language, "FIT data travels with this project. Reload reads the original "
                                  "file when available.")
            : translate(language, "Choose a FIT file to save its data with the project."));
    if (fit_path_->getHint() != hint) {
        fit_path_->setHint(hint);
    }
    if (project_data_ && !project_data_->status.empty()) {
        const std::string message = translate_or_fallback(
            language, project_data_->status,
            "Project data could not be embedded. Keep the original FIT file for handoff.");
        show_relink_button(message + " " + tr("Relink FIT..."), message);
    }
}

void GaugePlugin::show_relink_button(const std::string& label, const std::string& hint) {
    OFX::PushButtonParam* relink = common_.relink_fit;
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

} // namespace vtc::internal
