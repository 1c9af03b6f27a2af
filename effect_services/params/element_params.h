#pragma once

// The handle records the overlay and the gauge effects share for a gauge's text elements and its
// altitude texts, and the reading of parameter values into the renderer's style fields. The
// records are fetched once on the UI thread when an instance is built; the reads run on render
// threads and only call the host's parameter suite through those handles.

#include <array>
#include <cstdint>
#include <string>

#include "effect_services/params/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// The text-element handles of one gauge (label, value, unit). Handles a kind lacks stay null.
struct ElementLayoutParams {
    std::string prefix;
    std::array<OFX::Double2DParam*, 3> positions{};
    std::array<OFX::BooleanParam*, 3> shows{};
    OFX::BooleanParam* shows_marker = nullptr;
    OFX::ChoiceParam* decimal_places = nullptr;
    OFX::ChoiceParam* units = nullptr;

    // Fetches the handles the kind has under the form's prefix ("gauge.<key>.settings." in the
    // overlay, "settings." in the gauge effects; only the overlay has per-gauge units). A
    // declared parameter the host lacks throws.
    void fetch(OFX::ParamSet& effect, GaugeKind kind, EffectForm form);
    // Writes the element positions, switches, decimals and (per-gauge units) the unit system.
    void read(double time, GaugeStyle& style) const;
};

// The altitude gauge's four text blocks (label, value, unit, axis).
struct AltitudeTextParams {
    std::string prefix;
    std::array<OFX::Double2DParam*, 4> positions{};
    std::array<OFX::ChoiceParam*, 4> alignments{};
    OFX::BooleanParam* shows_value = nullptr;
    OFX::BooleanParam* value_uses_line_color = nullptr;
    OFX::RGBAParam* value_color = nullptr;
    OFX::ChoiceParam* axis_font = nullptr;
    OFX::ChoiceParam* axis_weight = nullptr;
    OFX::BooleanParam* axis_uses_unit_color = nullptr;
    OFX::RGBAParam* axis_color = nullptr;

    // Under "gauge.altitude.altitude_" in the overlay, "altitude." in the altitude effect.
    void fetch(OFX::ParamSet& effect, EffectForm form);
    void read(GaugeStyle& style, double time) const;
    // The two text colours are editable only while their "use ... colour" switch is off.
    void update_color_enablement() const;
};

// Option conversions of the style fields.
std::int32_t font_from_option(int option) noexcept;
std::int32_t weight_from_option(int option) noexcept;

// Parameter values at `time` as style fields.
Rgba read_colour(const OFX::RGBAParam* param, double time);
Offset2 read_offset(const OFX::Double2DParam* param, double time);
float read_float(const OFX::DoubleParam* param, double time);

// The panel switches and the label, value and unit scales, fonts and weights, which the
// overlay's gauge families and the single-gauge effects hold under the same names.
template <typename Handles>
void read_switches_and_typography(const Handles& h, double time, GaugeStyle& s) {
    s.shows_label = h.shows_label->getValueAtTime(time);
    s.shows_unit = h.shows_unit->getValueAtTime(time);
    s.shows_panel = h.shows_panel->getValueAtTime(time);
    s.shows_panel_border = h.shows_panel_border->getValueAtTime(time);
    s.shows_accent_line = h.shows_accent_line->getValueAtTime(time);
    s.label_scale = read_float(h.text_scales[0], time);
    s.value_scale = read_float(h.text_scales[1], time);
    s.unit_scale = read_float(h.text_scales[2], time);
    s.label_font = font_from_option(h.fonts[0]->getValueAtTime(time));
    s.value_font = font_from_option(h.fonts[1]->getValueAtTime(time));
    s.unit_font = font_from_option(h.fonts[2]->getValueAtTime(time));
    s.label_weight = weight_from_option(h.weights[0]->getValueAtTime(time));
    s.value_weight = weight_from_option(h.weights[1]->getValueAtTime(time));
    s.unit_weight = weight_from_option(h.weights[2]->getValueAtTime(time));
}
// "Decimal places" options: -1 (automatic) to 3 digits; distance decimals -1 to 2.
std::int32_t decimals_from_option(int option) noexcept;
std::int32_t distance_decimals_from_option(int option) noexcept;

} // namespace vtc
