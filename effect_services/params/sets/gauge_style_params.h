#pragma once

// The handles of one gauge's style, in its parameter groups, for either effect: every gauge's
// texts, colours, panel and text-element settings, and the groups of its kind (clock, distance
// progress, route look, altitude chart and texts, weather). Fetched once on the UI thread when an
// instance is built; read on render threads, only through the host's parameter suite.

#include "effect_services/params/base/param_fields.h"
#include "effect_services/params/groups/altitude_params.h"
#include "effect_services/params/groups/clock_params.h"
#include "effect_services/params/groups/colour_params.h"
#include "effect_services/params/groups/element_params.h"
#include "effect_services/params/groups/panel_params.h"
#include "effect_services/params/groups/progress_params.h"
#include "effect_services/params/groups/text_params.h"
#include "effect_services/params/groups/track_params.h"
#include "effect_services/params/groups/weather_params.h"

namespace vtc {

struct GaugeStyleParams {
    TextParams text;
    ColourParams colours;
    PanelParams panel;
    ElementLayoutParams elements;
    ClockParams clock;
    ProgressParams progress;
    TrackParams track;
    AltitudeChartParams altitude_chart;
    AltitudeTextParams altitude_text;
    WeatherParams weather;

    // The handles the kind has in the form; a declared parameter the host lacks throws. The
    // altitude texts set their colours' enablement.
    void fetch(OFX::ParamSet& effect, GaugeKind kind, EffectForm form);
    // Every fetched group into the style. The unit system is the caller's first (a gauge's own
    // choice overrides it); the label is the typed one (see shown_gauge_label) and the opacity
    // the gauge's own.
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
