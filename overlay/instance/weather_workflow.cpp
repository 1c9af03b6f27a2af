// The overlay's weather gauge: its refresh, and the editing tip shown after a FIT file was
// chosen. The workflow itself is the one every effect shares (effect_services/effect_weather.h).

#include <utility>

#include "effect_services/desktop_actions.h"
#include "i18n/ui_language.h"
#include "overlay/instance/velotrace_plugin.h"
#include "plugin_services/dialogs.h"

namespace vtc {

namespace internal {

WeatherTargets VelotracePlugin::weather_targets() {
    return WeatherTargets{weather_status_, weather_revision_, project_data_.get(),
                          &project_weather_};
}

void VelotracePlugin::refresh_weather(bool refresh_requested, std::optional<double> time,
                                      bool write_status) {
    WeatherRefresh refresh;
    refresh.generation = cancel_weather_subscription();
    if (!weather_gauge_enabled(time)) {
        if (write_status) {
            weather_status_->setValue(
                std::string(translate(current_ui_language(), "Weather is off.")));
        }
        return;
    }
    refresh.refresh_requested = refresh_requested;
    refresh.write_status = write_status;
    refresh.api_key = gauges_[weather_gauge_index()].openweather_api_key->getValue();
    refresh.session = std::atomic_load(&session_);
    refresh.language = current_ui_language();
    background_.weather->start(weather_targets(), std::move(refresh));
}

std::uint64_t VelotracePlugin::cancel_weather_subscription() {
    return background_.weather->cancel();
}

void VelotracePlugin::apply_pending_weather_update() {
    background_.weather->apply_pending(weather_targets());
}

void VelotracePlugin::show_editing_tip() {
    if (!show_timeline_editing_tip()) {
        send_effect_message(
            *this, OFX::Message::eMessageWarning, "layout.performance_tip_preference_failed",
            std::string(translate(current_ui_language(),
                                  "Could not save the preference. This tip may appear again.")));
    }
}

} // namespace internal

} // namespace vtc
