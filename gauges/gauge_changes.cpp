// The gauge effect's parameter-change dispatcher and its FIT workflow, on the host's UI thread:
// buttons become workflows, dependent parameters stay consistent, and every handled change
// ends with the project-data save.

#include <string>
#include <string_view>

#include "effect_services/desktop_actions.h"
#include "gauges/gauge_params.h"
#include "gauges/gauge_plugin.h"
#include "i18n/ui_language.h"
#include "overlay/params/param_names.h"
#include "plugin_services/dialogs.h"
#include "session/project_data_store.h"
#include "session/user_settings.h"

namespace vtc::internal {

namespace {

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
    if (answer_desktop_buttons(*this, background_.update_binding, key, user)) {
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
    fit_workflow().clear_cache();
}

FitWorkflow GaugePlugin::fit_workflow() {
    return FitWorkflow{this,
                       output_clip_,
                       fit_path_,
                       common_.data_status,
                       common_.relink_fit,
                       common_.data_revision,
                       project_data_.get(),
                       &session_,
                       &project_weather_,
                       &loaded_fit_path_};
}

bool GaugePlugin::fit_path_has_loaded_session(const std::string& path) const {
    return !path.empty() && path == loaded_fit_path_ && std::atomic_load(&session_) != nullptr;
}

void GaugePlugin::load_fit_and_update_status(bool force, bool write_status) {
    std::lock_guard<std::mutex> lock(fit_load_mutex_);
    fit_workflow().load(force, write_status);
}

void GaugePlugin::report_fit_status(const std::string& text, bool bump) {
    fit_workflow().report_status(text, bump);
}

void GaugePlugin::update_fit_embedding_hint() {
    fit_workflow().update_embedding_hint();
}

} // namespace vtc::internal
