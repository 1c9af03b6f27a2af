#pragma once

// A gauge's text-element settings: per label, value and unit text an offset from the automatic
// layout and a show switch, the marker switch, the decimal places and the overlay's per-gauge
// unit system, as far as the kind has them (element_settings). Keys: "gauge.<key>.settings." +
// suffix in the overlay, "settings." + suffix in a gauge effect.

#include <array>

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// The text-element handles of one gauge. Handles a kind lacks stay null.
struct ElementLayoutParams {
    std::array<OFX::Double2DParam*, 3> positions{};
    std::array<OFX::BooleanParam*, 3> shows{};
    OFX::BooleanParam* shows_marker = nullptr;
    OFX::ChoiceParam* decimal_places = nullptr;
    OFX::ChoiceParam* units = nullptr;

    // The offsets in Typography, the switches in Content, the marker switch in Appearance, the
    // unit system and decimal places in Content.
    static void define(const GaugeDefiner& d);
    // A declared parameter the host lacks throws.
    void fetch(OFX::ParamSet& effect, GaugeKind kind, EffectForm form);
    // Writes the element positions, switches, decimals and (per-gauge units) the unit system.
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
