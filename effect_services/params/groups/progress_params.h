#pragma once

// The distance progress bar's own parameters: its distance unit, decimal places and rounding,
// and its length (which every overlay gauge carries, so that layouts share the keys).

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

namespace progress_keys {
inline constexpr GaugeParamName kDistanceUnit{kGaugeParamDistanceUnit, "progress.distance_unit"};
inline constexpr GaugeParamName kDistanceDecimalPlaces{kGaugeParamDistanceDecimalPlaces,
                                                       "progress.distance_decimal_places"};
inline constexpr GaugeParamName kCurrentDistanceRounding{kGaugeParamCurrentDistanceRounding,
                                                         "progress.current_distance_rounding"};
inline constexpr GaugeParamName kLengthScale{kGaugeParamLengthScale, "progress.length_scale"};
} // namespace progress_keys

struct ProgressParams {
    OFX::ChoiceParam* distance_unit = nullptr;
    OFX::ChoiceParam* distance_decimal_places = nullptr;
    OFX::ChoiceParam* current_distance_rounding = nullptr;
    OFX::DoubleParam* length_scale = nullptr;

    // The distance unit, decimal places and rounding in Content; a gauge effect of another kind
    // keeps a hidden distance unit.
    static void define_distance(const GaugeDefiner& d);
    // The length in Appearance.
    static void define_length(const GaugeDefiner& d);
    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
