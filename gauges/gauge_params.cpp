// The describe-in-context of a gauge effect, in the order the host shows the parameters.

#include "gauges/gauge_params.h"

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/sets/effect_params.h"
#include "effect_services/params/sets/gauge_style_params.h"

namespace vtc {

using namespace params;
using namespace gauge_keys;

namespace {

// The gauge text language and the unit system, which the overlay has once for all its gauges.
void define_effect_settings(const GaugeDefiner& d) {
    // The language and units settings are parented to d.content, so this function must run after
    // that group is defined, as it is below.
    auto* language = define_label_language_param(d.desc, d.page, nullptr);
    language->setParent(*d.content);
    set_hidden_if(language, d.route);
    // The units choice is declared for every kind and only hidden for kinds with no unit system,
    // so its key always exists.
    auto* units = define_choice(d.desc, d.page, kUnits, kUnitsLabel, 0, 2, nullptr);
    append_labelled_options(*units, {{"Metric", true}, {"Imperial", true}});
    units->setParent(*d.content);
    set_hidden_if(units, !gauge_kind_has_unit_system(d.kind));
}

} // namespace

void describe_gauge_parameters(OFX::ImageEffectDescriptor& desc, GaugeKind kind) {
    define_output_clip(desc);
    auto& page = *desc.definePageParam(kParamPage);
    GaugeDefiner d(desc, page, kind, EffectForm::gauge, nullptr);
    define_update_notice_params(desc, page);
    auto* regions_help = define_fit_data_params(desc, page);
    define_activity_start_params(desc, page, true);
    // Clock calibration parameters are declared only for clock kinds.
    if (d.clock) {
        define_clock_calibration_params(desc, page);
    }
    // The weather group is declared here, near the top. At the end it is reparented under Content,
    // and the null check there covers the case where no group is made.
    OFX::GroupParamDescriptor* weather = WeatherParams::define(d);

    d.content = define_group(desc, kContentGroup, "Content", true, nullptr);
    d.typography = define_group(desc, kTypographyGroup, "Typography", false, nullptr);
    d.appearance = define_group(desc, kAppearanceGroup, "Appearance", false, nullptr);
    // Content and Typography are hidden for the route kind, while Appearance stays visible.
    set_hidden_if(d.content, d.route);
    set_hidden_if(d.typography, d.route);

    define_effect_settings(d);
    ProgressParams::define_distance(d);
    TextParams::define_texts(d);
    TextParams::define_typography(d);
    TextParams::define_alignment(d);
    ColourParams::define(d);
    PanelParams::define_switches(d);
    PanelParams::define_metrics(d);
    ClockParams::define(d);
    // Route and progress kinds both call TrackParams::define, because they share one set of track
    // handles.
    if (d.route) {
        TrackParams::define(d);
    }
    if (d.altitude) {
        AltitudeChartParams::define(d, nullptr);
        AltitudeTextParams::define(d, nullptr);
    }
    if (d.progress) {
        ProgressParams::define_length(d);
        TrackParams::define(d);
    }
    // This call comes after the typography definitions, so the weather blocks are moved only once
    // those exist.
    WeatherParams::move_blocks_to_typography(d);
    ElementLayoutParams::define(d);
    if (weather != nullptr) {
        weather->setParent(*d.content);
    }
    // Help comes last and takes the regions help parameter that the FIT data definitions returned.
    define_help_params(desc, page, *regions_help);
}

} // namespace vtc
