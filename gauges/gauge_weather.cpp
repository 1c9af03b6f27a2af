// The weather gauge's refresh: the workflow every effect shares
// (effect_services/effect_weather.h) with the gauge's flat weather parameters.

#include <utility>

#include "gauges/gauge_plugin.h"
#include "i18n/ui_language.h"

namespace vtc::internal {

// Gathers where a weather result lands: the status and revision handles, the project-data store as
// a raw pointer owned by project_data_, and the instance's project weather.
WeatherTargets GaugePlugin::weather_targets() {
    return WeatherTargets{weather_params_.status, weather_params_.revision, project_data_.get(),
                          &project_weather_};
}

void GaugePlugin::refresh_weather(bool refresh_requested, bool write_status) {
    WeatherRefresh refresh;
    // The value that cancel() returns is kept as this refresh's generation before the new one
    // starts.
    refresh.generation = background_.weather->cancel();
    refresh.refresh_requested = refresh_requested;
    refresh.write_status = write_status;
    refresh.api_key = weather_params_.api_key->getValue();
    // session_ is read with std::atomic_load because other threads may replace the shared pointer
    // at the same time.
    refresh.session = std::atomic_load(&session_);
    refresh.language = current_ui_language();
    background_.weather->start(weather_targets(), std::move(refresh));
}

void GaugePlugin::apply_pending_weather_result() {
    // A pending result is applied only when the status handle was fetched.
    if (weather_params_.status != nullptr) {
        background_.weather->apply_pending(weather_targets());
    }
}

} // namespace vtc::internal
