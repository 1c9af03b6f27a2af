#pragma once

// Every gauge's texts: the label and unit texts and their switches, the size, font and weight of
// the label, value and unit texts, and their alignment; and the one rule of the label a gauge
// shows.

#include <array>
#include <string>
#include <string_view>

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "i18n/languages.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

namespace text_keys {
inline constexpr GaugeParamName kLabel{kGaugeParamLabel, "content.label_override"};
inline constexpr GaugeParamName kUnit{kGaugeParamUnit, "content.unit_override"};
inline constexpr GaugeParamName kShowsLabel{kGaugeParamShowsLabel, "content.shows_label"};
inline constexpr GaugeParamName kShowsUnit{kGaugeParamShowsUnit, "content.shows_unit"};
// Label, value and unit.
inline constexpr std::array<GaugeParamName, 3> kScales{{
    {kGaugeParamTextScales[0], "typography.label_scale"},
    {kGaugeParamTextScales[1], "typography.value_scale"},
    {kGaugeParamTextScales[2], "typography.unit_scale"},
}};
inline constexpr std::array<GaugeParamName, 3> kFonts{{
    {kGaugeParamFonts[0], "typography.label_font"},
    {kGaugeParamFonts[1], "typography.value_font"},
    {kGaugeParamFonts[2], "typography.unit_font"},
}};
inline constexpr std::array<GaugeParamName, 3> kWeights{{
    {kGaugeParamWeights[0], "typography.label_weight"},
    {kGaugeParamWeights[1], "typography.value_weight"},
    {kGaugeParamWeights[2], "typography.unit_weight"},
}};
inline constexpr GaugeParamName kAlignment{kGaugeParamAlignment, "appearance.alignment"};
} // namespace text_keys

struct TextParams {
    OFX::StringParam* label = nullptr;
    OFX::StringParam* unit = nullptr;
    OFX::BooleanParam* shows_label = nullptr;
    OFX::BooleanParam* shows_unit = nullptr;
    OFX::DoubleParam* label_scale = nullptr;
    OFX::DoubleParam* value_scale = nullptr;
    OFX::DoubleParam* unit_scale = nullptr;
    OFX::ChoiceParam* label_font = nullptr;
    OFX::ChoiceParam* value_font = nullptr;
    OFX::ChoiceParam* unit_font = nullptr;
    OFX::ChoiceParam* label_weight = nullptr;
    OFX::ChoiceParam* value_weight = nullptr;
    OFX::ChoiceParam* unit_weight = nullptr;
    OFX::ChoiceParam* alignment = nullptr;

    // The label and unit texts and their switches, in Content.
    static void define_texts(const GaugeDefiner& d);
    // The sizes, fonts and weights in Typography; in the overlay the alignment follows them.
    static void define_typography(const GaugeDefiner& d);
    // A gauge effect's alignment, which opens its Appearance.
    static void define_alignment(const GaugeDefiner& d);

    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    // The typed label and unit (the label before shown_gauge_label), switches and typography.
    void read(double time, GaugeStyle& style) const;
};

// The label a gauge shows: the typed one, or, in a translated gauge text language while it is
// empty or still the described default, the kind's name in that language (the overlay's
// catalogue name, the gauge effect's display name).
std::string shown_gauge_label(std::string typed, std::string_view described_default,
                              UiLanguage language, GaugeKind kind, EffectForm form);

} // namespace vtc
