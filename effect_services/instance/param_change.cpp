// The steps both effects' parameter-change dispatchers share, on the host's UI thread.

#include <string>
#include <string_view>

#include "effect_services/instance/activity_effect.h"
#include "plugin_services/dialogs.h"

namespace vtc {

// Returns false for revision keys, embedded-data keys and keys the desktop buttons answered; those
// return before the weather steps run. True is returned only after any pending weather update has
// been applied.
bool ActivityEffect::open_param_change(const std::string& key, bool user,
                                       std::optional<double> time) {
    if (key == kParamDataRevision) {
        return false;
    }
    if (AltitudeTextParams::is_color_switch(key, settings_.form)) {
        if (const AltitudeTextParams* texts = altitude_texts()) {
            texts->update_color_enablement();
        }
    }
    if (std::string_view(key).starts_with(kEmbeddedDataPrefix)) {
        return false;
    }
    if (key == kParamClockTimeZone) {
        update_clock_offset_enablement();
    }
    if (answer_desktop_buttons(key, user)) {
        return false;
    }
    // A live weather subscription is cancelled once no weather gauge is on at this time, before
    // the pending update is applied.
    if (weather_subscribed() && !weather_gauge_on(time)) {
        cancel_weather_subscription();
    }
    apply_pending_weather_update();
    return true;
}

// Routes one key to its workflow. True means the key matched one of these and its workflow ran;
// false means it matched none.
bool ActivityEffect::run_core_workflow(const std::string& key, OFX::InstanceChangeReason reason,
                                       std::optional<double> time) {
    // Weather keys match only when an API key parameter exists, and their names depend on the
    // effect form.
    const auto weather_key = [&](const char* suffix) {
        return weather_.api_key != nullptr && key == weather_param_name(settings_.form, suffix);
    };
    if (key == kParamTimelineRegionsHelp) {
        show_timeline_activity_colors_help(true);
    } else if (key == kParamImportActivity) {
        import_activity_workflow(time);
    } else if (key == kParamChooseFitFile || key == kParamRelinkFit) {
        choose_fit_workflow(time);
    } else if (key == kParamFitPath || key == kParamReload) {
        fit_path_workflow(reason, time, key == kParamReload);
    } else if (weather_key(kGaugeParamOpenWeatherApiKey)) {
        api_key_workflow(time);
    } else if (weather_key(kGaugeParamWeatherRefresh)) {
        refresh_weather(true, time, true);
    } else if (key == kParamClearCache) {
        clear_cache_workflow();
    } else {
        return false;
    }
    return true;
}

// The base has no altitude texts, so the colour-switch step in open_param_change does nothing
// unless an override returns some.
const AltitudeTextParams* ActivityEffect::altitude_texts() const {
    return nullptr;
}

} // namespace vtc
