/*
 * Turns the gauges' parameter handles and choice indices into renderer style fields. The free
 * functions narrow colour, offset and double values to floats at a given time and map choice
 * indices to font, weight and decimal numbers. ElementLayoutParams::fetch collects only the
 * handles the kind's element settings declare, and read writes only the fields whose handles
 * exist, leaving the rest of the style as it was. AltitudeTextParams fetches all its handles, then
 * syncs the colour editors with their switches.
 */
#include "effect_services/params/element_params.h"

#include <algorithm>

#include "effect_services/params/kind_params.h"

namespace vtc {

Rgba read_colour(const OFX::RGBAParam* param, double time) {
    const OfxRGBAColourD c = param->getValueAtTime(time);
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
            static_cast<float>(c.a)};
}

Offset2 read_offset(const OFX::Double2DParam* param, double time) {
    const OfxPointD p = param->getValueAtTime(time);
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

float read_float(const OFX::DoubleParam* param, double time) {
    return static_cast<float>(param->getValueAtTime(time));
}

// Options 1 to 3 pass through; every other value becomes 0, so both 0 and 4 give 0.
std::int32_t font_from_option(int option) noexcept {
    return option >= 1 && option <= 3 ? option : 0;
}

// 0 and 1 pass through; every other option, negatives included, gives 2.
std::int32_t weight_from_option(int option) noexcept {
    return option == 0 ? 0 : option == 1 ? 1 : 2;
}

// Clamps to 0..4 and subtracts one. 0 (Automatic) gives -1, 3 gives 2, and an out-of-range 9 gives
// 3.
std::int32_t decimals_from_option(int option) noexcept {
    return std::clamp(option, 0, 4) - 1;
}

// The same with 0..3, giving -1 to 2.
std::int32_t distance_decimals_from_option(int option) noexcept {
    return std::clamp(option, 0, 3) - 1;
}

// Stores the prefix and fetches only the handles whose element_settings flag is set, with units
// only in the overlay form.
void ElementLayoutParams::fetch(OFX::ParamSet& effect, GaugeKind kind, EffectForm form) {
    prefix = element_settings_prefix(form, kind);
    const ElementSettings settings = element_settings(kind);
    for (std::size_t e = 0; e < positions.size(); ++e) {
        if (settings.positions[e]) {
            positions[e] = effect.fetchDouble2DParam(prefix + kElementParamPositions[e]);
        }
        if (settings.shows[e]) {
            shows[e] = effect.fetchBooleanParam(prefix + kElementParamShows[e]);
        }
    }
    if (settings.marker) {
        shows_marker = effect.fetchBooleanParam(prefix + kElementParamShowsMarker);
    }
    if (settings.decimal_places) {
        decimal_places = effect.fetchChoiceParam(prefix + kElementParamDecimalPlaces);
    }
    if (form == EffectForm::overlay && settings.units) {
        units = effect.fetchChoiceParam(prefix + kElementParamUnits);
    }
}

// A field whose handle is null keeps whatever value style already had.
void ElementLayoutParams::read(double time, GaugeStyle& style) const {
    const std::array<Offset2*, 3> offsets{&style.label_position, &style.value_position,
                                          &style.unit_position};
    const std::array<bool*, 3> switches{&style.element_shows_label, &style.shows_value,
                                        &style.element_shows_unit};
    for (std::size_t e = 0; e < positions.size(); ++e) {
        if (positions[e] != nullptr) {
            *offsets[e] = read_offset(positions[e], time);
        }
        if (shows[e] != nullptr) {
            *switches[e] = shows[e]->getValueAtTime(time);
        }
    }
    if (shows_marker != nullptr) {
        style.shows_marker = shows_marker->getValueAtTime(time);
    }
    // Option 0 (Follow Overlay) leaves style.units as it was, 1 writes metric 0 and 2 writes
    // imperial 1.
    if (units != nullptr) {
        const int option = units->getValueAtTime(time);
        if (option == 1) {
            style.units = 0;
        } else if (option == 2) {
            style.units = 1;
        }
    }
    if (decimal_places != nullptr) {
        style.decimal_places = decimals_from_option(decimal_places->getValueAtTime(time));
    }
}

// Fetches every handle unconditionally, then aligns each colour's enabled state with its switch.
void AltitudeTextParams::fetch(OFX::ParamSet& effect, EffectForm form) {
    prefix = altitude_param_prefix(form);
    for (std::size_t e = 0; e < kAltitudeTextElements.size(); ++e) {
        const std::string element = prefix + kAltitudeTextElements[e];
        positions[e] = effect.fetchDouble2DParam(element + kAltitudeParamPositionSuffix);
        alignments[e] = effect.fetchChoiceParam(element + kAltitudeParamAlignmentSuffix);
    }
    shows_value = effect.fetchBooleanParam(prefix + kAltitudeParamShowsValue);
    value_uses_line_color = effect.fetchBooleanParam(prefix + kAltitudeParamValueUsesLineColor);
    value_color = effect.fetchRGBAParam(prefix + kAltitudeParamValueColor);
    axis_font = effect.fetchChoiceParam(prefix + kAltitudeParamAxisFont);
    axis_weight = effect.fetchChoiceParam(prefix + kAltitudeParamAxisWeight);
    axis_uses_unit_color = effect.fetchBooleanParam(prefix + kAltitudeParamAxisUsesUnitColor);
    axis_color = effect.fetchRGBAParam(prefix + kAltitudeParamAxisColor);
    update_color_enablement();
}

// value_color stands in for all handles: it is null only before fetch, and the other handles are
// used without their own checks. getValue reads the current value, not a value at a time.
void AltitudeTextParams::update_color_enablement() const {
    if (value_color == nullptr) {
        return;
    }
    value_color->setEnabled(!value_uses_line_color->getValue());
    axis_color->setEnabled(!axis_uses_unit_color->getValue());
}

void AltitudeTextParams::read(GaugeStyle& style, double time) const {
    for (std::size_t e = 0; e < positions.size(); ++e) {
        style.altitude_text_elements[e].offset = read_offset(positions[e], time);
        style.altitude_text_elements[e].alignment =
            std::clamp(alignments[e]->getValueAtTime(time), 0, 3);
    }
    style.altitude_shows_value = shows_value->getValueAtTime(time);
    style.value_uses_line_color = value_uses_line_color->getValueAtTime(time);
    style.axis_uses_unit_color = axis_uses_unit_color->getValueAtTime(time);
    const int font = axis_font->getValueAtTime(time);
    const int weight = axis_weight->getValueAtTime(time);
    // Option 0 sets the follows-unit flag. Font n becomes n - 1 clamped to 0..3, so option 0 still
    // stores 0 and option 2 stores 1.
    style.axis_font_follows_unit = font == 0;
    style.axis_weight_follows_unit = weight == 0;
    style.axis_font = std::clamp(font - 1, 0, 3);
    style.axis_weight = std::clamp(weight - 1, 0, 2);
    style.altitude_value_color = read_colour(value_color, time);
    style.axis_color = read_colour(axis_color, time);
}

} // namespace vtc
