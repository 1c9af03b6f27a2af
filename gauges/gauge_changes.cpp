// The gauge effect's parameter-change dispatcher, on the host's UI thread: buttons become the
// core's workflows, dependent parameters stay consistent, and every handled change ends with the
// project-data save.

#include <string>
#include <string_view>

#include "effect_services/params/kind_params.h"
#include "gauges/gauge_params.h"
#include "gauges/gauge_plugin.h"
#include "plugin_services/dialogs.h"
#include "session/project_data_store.h"

namespace vtc::internal {

namespace {

std::string altitude_key(const char* suffix) {
    return std::string(altitude_param_prefix(EffectForm::gauge)) + suffix;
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
    if (answer_desktop_buttons(key, user)) {
        return;
    }
    apply_pending_weather_update();
    const bool weather = gauge_param_group(kind_) == GaugeParamGroup::weather;
    if (key == kParamTimelineRegionsHelp) {
        show_timeline_activity_colors_help(true);
    } else if (key == kParamImportActivity) {
        import_activity_workflow(std::nullopt);
    } else if (key == kParamChooseFitFile || key == kParamRelinkFit) {
        choose_fit_workflow(std::nullopt);
    } else if (key == kParamFitPath || key == kParamReload) {
        fit_path_workflow(args.reason, std::nullopt, key == kParamReload);
    } else if (weather && key == gauge_keys::kWeatherApiKey) {
        api_key_workflow(std::nullopt);
    } else if (weather && key == gauge_keys::kWeatherRefresh) {
        refresh_weather(true, std::nullopt, true);
    } else if (key == kParamClearCache) {
        clear_cache_workflow();
    }
    save_project_data();
}

} // namespace vtc::internal
