#pragma once

// Every gauge's opacity and panel: the panel, border and accent line switches, the panel's
// opacity, padding and corner radius, and the border and accent line widths.

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

namespace panel_keys {
inline constexpr GaugeParamName kOpacity{kGaugeParamOpacity, "style.opacity"};
inline constexpr GaugeParamName kShowsPanel{kGaugeParamShowsPanel, "appearance.shows_panel"};
inline constexpr GaugeParamName kShowsPanelBorder{kGaugeParamShowsPanelBorder,
                                                  "appearance.shows_panel_border"};
inline constexpr GaugeParamName kShowsAccentLine{kGaugeParamShowsAccentLine,
                                                 "appearance.shows_accent_line"};
inline constexpr GaugeParamName kPanelOpacity{kGaugeParamPanelOpacity, "style.panel_opacity"};
inline constexpr GaugeParamName kPaddingScale{kGaugeParamPaddingScale, "appearance.padding_scale"};
inline constexpr GaugeParamName kCornerRadius{kGaugeParamCornerRadius, "appearance.corner_radius"};
inline constexpr GaugeParamName kPanelBorderWidth{kGaugeParamPanelBorderWidth,
                                                  "appearance.panel_border_width"};
inline constexpr GaugeParamName kAccentLineWidth{kGaugeParamAccentLineWidth,
                                                 "appearance.accent_line_width"};
} // namespace panel_keys

struct PanelParams {
    OFX::DoubleParam* opacity = nullptr;
    OFX::BooleanParam* shows_panel = nullptr;
    OFX::BooleanParam* shows_panel_border = nullptr;
    OFX::BooleanParam* shows_accent_line = nullptr;
    OFX::DoubleParam* panel_opacity = nullptr;
    OFX::DoubleParam* padding_scale = nullptr;
    OFX::DoubleParam* corner_radius = nullptr;
    OFX::DoubleParam* panel_border_width = nullptr;
    OFX::DoubleParam* accent_line_width = nullptr;

    // The switches in Appearance; the overlay's opacity comes first.
    static void define_switches(const GaugeDefiner& d);
    // The panel's metrics in Appearance; a gauge effect's opacity comes last.
    static void define_metrics(const GaugeDefiner& d);
    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    // The gauge's own opacity; the overlay multiplies its global opacity in.
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
