/*
 * Declares the five colour parameters with captions, defaults and hidden flags that depend on the
 * kind, then fetches and reads them through one field table. Each table entry maps a key to a
 * ColourParams handle and a GaugeStyle colour. define splits into an overlay branch and a
 * gauge-effect branch because their defaults and hiding rules differ.
 */
#include "effect_services/params/groups/colour_params.h"

#include "effect_services/params/base/param_fields.h"
#include "render/records/palette.h"

namespace vtc {

namespace {

using C = ColourParams;
using S = GaugeStyle;
namespace k = colour_keys;

constexpr auto kFields = std::tuple{
    ParamField{k::kValue, &C::value_color, &S::value_color},
    ParamField{k::kLabel, &C::label_color, &S::label_color},
    ParamField{k::kUnit, &C::unit_color, &S::unit_color},
    ParamField{k::kPanel, &C::panel_color, &S::panel_color},
    ParamField{k::kPanelBorder, &C::panel_border_color, &S::panel_border_color},
};

} // namespace

void ColourParams::define(const GaugeDefiner& d) {
    const OFX::GroupParamDescriptor& appearance = *d.appearance;
    // Element index 0 is the label, 1 the value and 2 the unit, so a caption of "Speed" at index 1
    // would become "Speed Color".
    const auto caption = [&](std::size_t e) { return d.caption(e) + " Color"; };
    if (d.overlay()) {
        // The value colour paints what the drawer names, else the value text.
        const bool plain_panel = d.progress || d.time_date;
        const std::string value = d.drawer.value_color_label.empty()
                                      ? caption(1)
                                      : std::string(d.drawer.value_color_label);
        d.colour(k::kValue, value, d.accent, appearance, false);
        // The label defaults to white only for progress gauges, and it is hidden for route and
        // time-and-date gauges.
        d.colour(k::kLabel, caption(0), d.progress ? palette::kWhite : palette::kLabelGrey,
                 appearance, d.route || d.time_date);
        d.colour(k::kUnit, caption(2),
                 plain_panel ? with_alpha(palette::kWhite, 0.9f) : palette::kUnitText, appearance,
                 d.route);
        d.colour(k::kPanel, kPanelColorLabel, palette::kPanelInk, appearance, plain_panel);
        d.colour(k::kPanelBorder, "Border Color", palette::kPanelBorder, appearance, d.special);
        return;
    }
    // The altitude effect's value colour is its completed line; the route effect's is hidden.
    auto* value = d.colour(k::kValue, d.altitude ? "Completed Line Color" : caption(1), d.accent,
                           appearance, d.route);
    // The pointer returned by d.colour is kept only so the progress kind can relabel it.
    if (d.progress) {
        // Here the value text is the current distance. The label has no translation row and
        // stays English.
        value->setLabels("Current Distance Color", "Current Distance Color",
                         "Current Distance Color");
    }
    d.colour(k::kLabel, caption(0), palette::kLabelGrey, appearance, d.route);
    d.colour(k::kUnit, caption(2), palette::kUnitText, appearance, d.route);
    // Unlike the overlay, the effect hides the panel colour only for progress, not for
    // time-and-date.
    d.colour(k::kPanel, kPanelColorLabel, palette::kPanelInk, appearance, d.progress);
    d.colour(k::kPanelBorder, "Border Color", palette::kPanelBorder, appearance, d.special);
}

void ColourParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    fetch_fields(effect, *this, kFields, gauge_keys_of(form, kind));
}

void ColourParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kFields, time, style);
}

} // namespace vtc
