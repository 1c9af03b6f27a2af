#pragma once

// Every gauge's colours: the value, label and unit colours and the panel's fill and border.

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

namespace colour_keys {
inline constexpr GaugeParamName kValue{kGaugeParamValueColor, kEffectAccentColor};
inline constexpr GaugeParamName kLabel{kGaugeParamLabelColor, kEffectTextColor};
inline constexpr GaugeParamName kUnit{kGaugeParamUnitColor, kEffectUnitColor};
inline constexpr GaugeParamName kPanel{kGaugeParamPanelColor, "style.panel_color"};
inline constexpr GaugeParamName kPanelBorder{kGaugeParamPanelBorderColor,
                                             "style.panel_border_color"};
} // namespace colour_keys

struct ColourParams {
    OFX::RGBAParam* value_color = nullptr;
    OFX::RGBAParam* label_color = nullptr;
    OFX::RGBAParam* unit_color = nullptr;
    OFX::RGBAParam* panel_color = nullptr;
    OFX::RGBAParam* panel_border_color = nullptr;

    // The five colours, in Appearance.
    static void define(const GaugeDefiner& d);
    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
