#pragma once

// The 24 single-gauge effects: one OpenFX plug-in per gauge kind that has an effect, each named
// and described from its kind's row of the gauge kind table (render/records/gauge_kinds.h).

#include <string_view>

#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

inline constexpr unsigned int kGaugeEffectMajorVersion = 0;
inline constexpr unsigned int kGaugeEffectMinorVersion = 40;

// A kind's effect: its identifier ("com.vantomel.Velotrace." + suffix) and its English display
// name (a translation key). Both empty for a kind without an effect.
struct GaugeKindInfo {
    std::string_view identifier;
    std::string_view display_name;
};

GaugeKindInfo gauge_kind_info(GaugeKind kind);

// Appends the 24 gauge factories in the plug-in's order (after the overlay's); every call
// appends the same objects.
void register_gauge_factories(OFX::PluginFactoryArray& ids);

// A new gauge instance of the kind for the host's effect handle; the host owns it through the
// Support library.
OFX::ImageEffect* create_gauge_effect(OfxImageEffectHandle handle, GaugeKind kind);

} // namespace vtc
