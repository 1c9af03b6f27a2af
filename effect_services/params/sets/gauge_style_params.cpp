/*
 * Fetches and reads one gauge's style handles group by group. fetch binds each group's parameters
 * for the gauge kind and effect form, and read copies every group's values at a given time into a
 * GaugeStyle. The altitude chart and altitude text groups are fetched only for kinds whose
 * parameter group is altitude.
 */
#include "effect_services/params/sets/gauge_style_params.h"

#include "effect_services/params/base/kind_params.h"

namespace vtc {

void GaugeStyleParams::fetch(OFX::ParamSet& effect, GaugeKind kind, EffectForm form) {
    text.fetch(effect, form, kind);
    colours.fetch(effect, form, kind);
    panel.fetch(effect, form, kind);
    elements.fetch(effect, kind, form);
    clock.fetch(effect, form, kind);
    progress.fetch(effect, form, kind);
    track.fetch(effect, form, kind);
    weather.fetch(effect, form, kind);
    if (gauge_param_group(kind) == GaugeParamGroup::altitude) {
        altitude_chart.fetch(effect, form);
        altitude_text.fetch(effect, form);
    }
}

void GaugeStyleParams::read(double time, GaugeStyle& style) const {
    text.read(time, style);
    colours.read(time, style);
    panel.read(time, style);
    clock.read(time, style);
    progress.read(time, style);
    track.read(time, style);
    altitude_chart.read(time, style);
    altitude_text.read(time, style);
    weather.read(time, style);
    elements.read(time, style);
}

} // namespace vtc
