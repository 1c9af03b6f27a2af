/*
 * Declares, fetches and reads the track look shared by the route and the distance progress bar:
 * colours, line width and marker size. Keys are TrackParamNames, and name_for picks the
 * gauge-effect key by kind: route keys for the route group and progress keys for anything else.
 * This lets one field tuple serve both effects. define hides the look on overlay gauges without it
 * and skips it entirely in gauge effects without it, and fetch skips such kinds as well.
 */
#include "effect_services/params/groups/track_params.h"

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_fields.h"
#include "render/records/palette.h"

namespace vtc {

namespace {

using T = TrackParams;
using S = GaugeStyle;
namespace k = track_keys;

constexpr auto kFields = std::tuple{
    ParamField{k::kCompleted, &T::route_color, &S::route_color},
    ParamField{k::kRemaining, &T::route_remaining_color, &S::route_remaining_color},
    ParamField{k::kMarker, &T::route_marker_color, &S::route_marker_color},
    ParamField{k::kLineWidth, &T::route_line_width, &S::route_line_width},
    ParamField{k::kMarkerSize, &T::route_marker_size, &S::route_marker_size},
};

// The names of a kind's parameter in both effects.
GaugeParamName name_for(const TrackParamName& name, GaugeKind kind) {
    // Any kind outside the route group takes the progress key, which is empty for the completed
    // and marker colours.
    const bool route = gauge_param_group(kind) == GaugeParamGroup::route;
    return {name.overlay, route ? name.route : name.progress};
}

} // namespace

void TrackParams::define(const GaugeDefiner& d) {
    const bool overlay = d.overlay();
    const bool hidden = !has_track_look(d.group);
    // A gauge effect without the look declares nothing, while the overlay goes on and declares it
    // hidden.
    if (!overlay && hidden) {
        return;
    }
    const OFX::GroupParamDescriptor& appearance = *d.appearance;
    const auto name = [&](const TrackParamName& n) { return name_for(n, d.kind); };
    if (!overlay && d.route) {
        // Here only the route effect declares the completed colour.
        d.colour(name(k::kCompleted), "Completed Color", palette::kAccentBlue, appearance, false);
    }
    // The progress bar calls it Track Color and defaults to half-transparent white, while the
    // route uses its remaining-track colour.
    d.colour(name(k::kRemaining), d.progress ? "Track Color" : "Remaining Color",
             d.progress ? with_alpha(palette::kWhite, 0.5f) : palette::kRemainingTrack, appearance,
             hidden);
    if (overlay || d.route) {
        // The arrow colour defaults to the overlay's accent and is shown only on the route.
        d.colour(name(k::kMarker), "Arrow Color", overlay ? d.accent : palette::kAccentBlue,
                 appearance, !d.route);
    }
    // The progress bar's defaults are larger: a line width of 14 against 5.5, and a knob of 28
    // against 14.
    d.number(name(k::kLineWidth), kLineWidthLabel, d.progress ? 14.0 : 5.5, 1.0, 32.0, appearance,
             hidden);
    d.number(name(k::kMarkerSize), d.progress ? "Knob Size" : "Marker Size",
             d.progress ? 28.0 : 14.0, 2.0, 64.0, appearance, hidden);
}

void TrackParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    if (!has_track_look(gauge_param_group(kind))) {
        return;
    }
    // The key callback maps each TrackParamName through name_for and then gauge_param_key, instead
    // of the gauge_keys_of helper the other groups pass.
    fetch_fields(effect, *this, kFields, [&](const TrackParamName& name) {
        return gauge_param_key(name_for(name, kind), form, kind);
    });
}

void TrackParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kFields, time, style);
}

} // namespace vtc
