#pragma once

// The flat parameter set of a gauge effect: one page, the groups "FIT Data", "Content",
// "Typography", "Appearance" and "Help & Version", and the groups of the clock, weather, route,
// altitude and distance progress kinds. Parameters that do not apply to a kind are declared
// hidden rather than left out. The FIT data, activity start, clock calibration, update notice and
// help declarations are shared with the overlay (effect_services/params/sets/effect_params.h), and
// so is every parameter group of the gauge (effect_services/params/sets/gauge_style_params.h),
// which declares it under the gauge effects' flat keys.

#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// Keys of the gauge effects' own parameters.
namespace gauge_keys {
inline constexpr const char* kContentGroup = "content.group";
inline constexpr const char* kTypographyGroup = "typography.group";
inline constexpr const char* kAppearanceGroup = "appearance.group";
inline constexpr const char* kUnits = "style.units";
} // namespace gauge_keys

// The describe-in-context action of a gauge effect: the output clip and every parameter.
void describe_gauge_parameters(OFX::ImageEffectDescriptor& desc, GaugeKind kind);

} // namespace vtc
