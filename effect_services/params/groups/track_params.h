#pragma once

// The route's look, which the distance progress bar draws its track and knob with: the completed
// and remaining colours, the marker's colour, the line width and the marker's size. Every overlay
// gauge carries them, so that layouts share the keys; the overlay's completed colour is the
// gauge's value colour. The route and distance progress effects name them after themselves.

#include <string_view>

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// A parameter of the look: the overlay's suffix and the route and distance progress effects'
// keys; empty where that effect lacks it.
struct TrackParamName {
    std::string_view overlay;
    std::string_view route;
    std::string_view progress;
};

namespace track_keys {
inline constexpr TrackParamName kCompleted{kGaugeParamValueColor, "route.completed_color", ""};
inline constexpr TrackParamName kRemaining{kGaugeParamRouteRemainingColor, "route.remaining_color",
                                           "progress.track_color"};
inline constexpr TrackParamName kMarker{kGaugeParamRouteMarkerColor, "route.marker_color", ""};
inline constexpr TrackParamName kLineWidth{kGaugeParamRouteLineWidth, "route.line_width",
                                           "progress.line_width"};
inline constexpr TrackParamName kMarkerSize{kGaugeParamRouteMarkerSize, "route.marker_size",
                                            "progress.knob_size"};
} // namespace track_keys

struct TrackParams {
    OFX::RGBAParam* route_color = nullptr;
    OFX::RGBAParam* route_remaining_color = nullptr;
    OFX::RGBAParam* route_marker_color = nullptr;
    OFX::DoubleParam* route_line_width = nullptr;
    OFX::DoubleParam* route_marker_size = nullptr;

    // In Appearance: the overlay declares the look on every gauge, hidden where it does not
    // apply; the gauge effects only on the route and the progress bar.
    static void define(const GaugeDefiner& d);
    // Nothing for a kind without the look.
    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
