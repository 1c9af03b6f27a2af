/*
 * Builds and tears down a gauge effect instance. The constructor first fetches the handles it
 * needs. These are the core's FIT status and activity start handles, the units and label language
 * choices, the style parameters, and then the clock or weather handles, but only for kinds in
 * those groups. After the handles are fetched, it creates the project-data store and loads the FIT
 * file. It then starts a weather refresh for weather kinds, requests a host parameter sync and
 * ensures the update notice. The destructor cuts off background work. The factory function returns
 * a new instance for the host.
 */
#include "gauges/gauge_effect.h"

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_names.h"
#include "gauges/gauge_factory.h"
#include "gauges/gauge_params.h"

namespace vtc {

namespace internal {

namespace {

ActivityEffectSettings gauge_settings(GaugeKind kind) {
    return ActivityEffectSettings{EffectForm::gauge, kind};
}

} // namespace

GaugeEffect::GaugeEffect(OfxImageEffectHandle handle, GaugeKind kind)
    : ActivityEffect(handle, gauge_settings(kind)), kind_(kind) {
    fetch_fit_status_handles();
    fetch_activity_start_handles();
    units_ = fetchChoiceParam(gauge_keys::kUnits);
    label_language_ = fetchChoiceParam(kParamLabelLanguage);
    style_.fetch(*this, kind_, EffectForm::gauge);
    switch (gauge_param_group(kind_)) {
    case GaugeParamGroup::clock:
        fetch_clock_handles();
        update_clock_offset_enablement();
        break;
    case GaugeParamGroup::weather:
        fetch_weather_handles();
        seed_openweather_key();
        break;
    case GaugeParamGroup::none:
    case GaugeParamGroup::time_date:
    case GaugeParamGroup::route:
    case GaugeParamGroup::progress:
    case GaugeParamGroup::altitude:
        break;
    }
    create_project_data_store();
    load_fit_and_update_status(false, false);
    if (gauge_param_group(kind_) == GaugeParamGroup::weather) {
        refresh_weather(false, std::nullopt, false);
    }
    request_host_param_sync();
    ensure_update_notice();
}

GaugeEffect::~GaugeEffect() {
    cut_off_background();
}

const AltitudeTextParams* GaugeEffect::altitude_texts() const {
    return &style_.altitude_text;
}

} // namespace internal

OFX::ImageEffect* create_gauge_effect(OfxImageEffectHandle handle, GaugeKind kind) {
    return new internal::GaugeEffect(handle, kind);
}

} // namespace vtc
