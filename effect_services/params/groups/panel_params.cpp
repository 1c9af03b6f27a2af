/*
 * Declares the panel parameters in two calls, switches then metrics, so the caller can place other
 * parameters between them. The overlay defines opacity in define_switches, while a gauge effect
 * defines it in define_metrics, so each form declares it exactly once. fetch and read share one
 * nine-entry table that links each key to a PanelParams handle and a GaugeStyle member.
 */
#include "effect_services/params/groups/panel_params.h"

#include "effect_services/params/base/param_fields.h"

namespace vtc {

namespace {

using P = PanelParams;
using S = GaugeStyle;
namespace k = panel_keys;

constexpr auto kFields = std::tuple{
    ParamField{k::kOpacity, &P::opacity, &S::opacity},
    ParamField{k::kShowsPanel, &P::shows_panel, &S::shows_panel},
    ParamField{k::kShowsPanelBorder, &P::shows_panel_border, &S::shows_panel_border},
    ParamField{k::kShowsAccentLine, &P::shows_accent_line, &S::shows_accent_line},
    ParamField{k::kPanelOpacity, &P::panel_opacity, &S::panel_opacity},
    ParamField{k::kPaddingScale, &P::padding_scale, &S::padding_scale},
    ParamField{k::kCornerRadius, &P::corner_radius, &S::corner_radius},
    ParamField{k::kPanelBorderWidth, &P::panel_border_width, &S::panel_border_width},
    ParamField{k::kAccentLineWidth, &P::accent_line_width, &S::accent_line_width},
};

void define_opacity(const GaugeDefiner& d) {
    d.number(k::kOpacity, "Opacity", 1.0, 0.0, 1.0, *d.appearance, false);
}

} // namespace

void PanelParams::define_switches(const GaugeDefiner& d) {
    const OFX::GroupParamDescriptor& appearance = *d.appearance;
    const bool plain_panel = d.progress || d.time_date;
    // In the overlay, opacity is declared here, before the switches; the overlay skips it in
    // define_metrics.
    if (d.overlay()) {
        define_opacity(d);
        // The panel defaults on except for route and plain-panel kinds, and it is hidden for
        // plain-panel kinds. The border defaults on for weather and text-drawer gauges.
        d.flag(k::kShowsPanel, "Show Panel", !(d.route || plain_panel), appearance, plain_panel);
        d.flag(k::kShowsPanelBorder, "Show Border",
               d.weather || d.facts.drawer == GaugeDrawer::text, appearance, d.special);
    } else {
        // Gauge effects turn the panel off by default for clock kinds too, and their border always
        // defaults off.
        d.flag(k::kShowsPanel, "Show Panel", !(d.route || d.progress || d.clock), appearance,
               plain_panel);
        d.flag(k::kShowsPanelBorder, "Show Border", false, appearance, d.special);
    }
    d.flag(k::kShowsAccentLine, "Show Accent Line", false, appearance, d.special);
}

void PanelParams::define_metrics(const GaugeDefiner& d) {
    const OFX::GroupParamDescriptor& appearance = *d.appearance;
    const bool plain_panel = d.progress || d.time_date;
    // These three follow the panel switch's hiding: they are hidden wherever the panel itself is
    // hidden.
    d.number(k::kPanelOpacity, kPanelOpacityLabel, 0.82, 0.0, 1.0, appearance, plain_panel);
    d.number(k::kPaddingScale, "Padding", 1.0, 0.5, 3.0, appearance, plain_panel);
    d.number(k::kCornerRadius, "Corner Radius", 10.0, 0.0, 48.0, appearance, plain_panel);
    d.number(k::kPanelBorderWidth, "Border Width", 1.0, 0.5, 12.0, appearance, d.special);
    d.number(k::kAccentLineWidth, "Accent Line Width", 3.0, 1.0, 16.0, appearance, d.special);
    // Gauge effects declare opacity last, after the metrics, because define_switches skips it for
    // them.
    if (!d.overlay()) {
        define_opacity(d);
    }
}

void PanelParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    fetch_fields(effect, *this, kFields, gauge_keys_of(form, kind));
}

void PanelParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kFields, time, style);
}

} // namespace vtc
