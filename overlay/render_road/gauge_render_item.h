#pragma once

// Reading a gauge's parameters into the record the renderer draws. The handle records are
// fetched once on the UI thread when an instance is built; the reads run on render threads
// and only call the host's parameter suite through those handles.

#include <array>
#include <string>

#include "i18n/languages.h"
#include "ofx/support.h"
#include "overlay/params/gauge_catalogue.h"
#include "render/gauge_records.h"
#include "session/session_data.h"

namespace vtc {

// The text-element handles of one gauge (label, value, unit). Handles a kind lacks stay null.
struct ElementLayoutParams {
    std::string prefix;
    std::array<OFX::Double2DParam*, 3> positions{};
    std::array<OFX::BooleanParam*, 3> shows{};
    OFX::BooleanParam* shows_marker = nullptr;
    OFX::ChoiceParam* decimal_places = nullptr;
    OFX::ChoiceParam* units = nullptr;

    // Fetches the handles the kind has under prefix ("gauge.<key>.settings." in the overlay,
    // "settings." in the gauge effects). A declared parameter the host lacks throws.
    void fetch(OFX::ParamSet& effect, GaugeKind kind, const std::string& key_prefix);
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

    // overlay selects "gauge.altitude.altitude_", else "altitude.".
    void fetch(OFX::ParamSet& effect, bool overlay);
    void read(GaugeStyle& style, double time) const;
    // The two text colours are editable only while their "use ... colour" switch is off.
    void update_color_enablement() const;
};

// The handles of one overlay gauge row; handles of parameters the row's kind lacks stay null.
struct GaugeParamHandles {
    ElementLayoutParams elements;
    OFX::GroupParam* group = nullptr;
    OFX::BooleanParam* enabled = nullptr;
    OFX::Double2DParam* position = nullptr;
    OFX::DoubleParam* scale = nullptr;
    OFX::DoubleParam* opacity = nullptr;
    OFX::StringParam* label = nullptr;
    OFX::StringParam* unit = nullptr;
    OFX::BooleanParam* shows_label = nullptr;
    OFX::BooleanParam* shows_unit = nullptr;
    OFX::BooleanParam* shows_panel = nullptr;
    OFX::BooleanParam* shows_panel_border = nullptr;
    OFX::BooleanParam* shows_accent_line = nullptr;
    std::array<OFX::DoubleParam*, 3> text_scales{};
    std::array<OFX::ChoiceParam*, 3> fonts{};
    std::array<OFX::ChoiceParam*, 3> weights{};
    OFX::ChoiceParam* alignment = nullptr;
    OFX::RGBAParam* value_color = nullptr;
    OFX::RGBAParam* label_color = nullptr;
    OFX::RGBAParam* unit_color = nullptr;
    OFX::RGBAParam* panel_color = nullptr;
    OFX::RGBAParam* panel_border_color = nullptr;
    OFX::DoubleParam* panel_opacity = nullptr;
    OFX::DoubleParam* padding_scale = nullptr;
    OFX::DoubleParam* corner_radius = nullptr;
    OFX::DoubleParam* panel_border_width = nullptr;
    OFX::DoubleParam* accent_line_width = nullptr;
    OFX::DoubleParam* length_scale = nullptr;
    OFX::ChoiceParam* distance_unit = nullptr;
    OFX::ChoiceParam* clock_format = nullptr;
    OFX::BooleanParam* shows_elapsed = nullptr;
    OFX::BooleanParam* shows_clock = nullptr;
    OFX::BooleanParam* shows_date = nullptr;
    OFX::ChoiceParam* distance_decimal_places = nullptr;
    OFX::ChoiceParam* current_distance_rounding = nullptr;
    OFX::ChoiceParam* weather_icon = nullptr;
    OFX::Double2DParam* temperature_position = nullptr;
    OFX::DoubleParam* temperature_scale = nullptr;
    OFX::Double2DParam* humidity_position = nullptr;
    OFX::DoubleParam* humidity_scale = nullptr;
    OFX::Double2DParam* icon_position = nullptr;
    OFX::DoubleParam* icon_scale = nullptr;
    OFX::StringParam* openweather_api_key = nullptr;
    OFX::StringParam* weather_temperature = nullptr;
    OFX::StringParam* weather_detail = nullptr;
    OFX::RGBAParam* route_remaining_color = nullptr;
    OFX::RGBAParam* route_marker_color = nullptr;
    OFX::DoubleParam* route_line_width = nullptr;
    OFX::DoubleParam* route_marker_size = nullptr;
    OFX::DoubleParam* altitude_width_scale = nullptr;
    AltitudeTextParams altitude_text;
    OFX::DoubleParam* altitude_height_scale = nullptr;
    OFX::DoubleParam* altitude_axis_label_scale = nullptr;
    OFX::RGBAParam* altitude_remaining_color = nullptr;
    OFX::RGBAParam* altitude_fill_color = nullptr;
    OFX::RGBAParam* altitude_grid_color = nullptr;
    OFX::RGBAParam* altitude_cursor_color = nullptr;
    OFX::DoubleParam* altitude_line_width = nullptr;
    OFX::DoubleParam* altitude_cursor_size = nullptr;
    OFX::DoubleParam* altitude_fill_opacity = nullptr;
    OFX::DoubleParam* altitude_grid_opacity = nullptr;
    OFX::DoubleParam* altitude_vertical_padding = nullptr;
    OFX::DoubleParam* altitude_minimum_range = nullptr;
    OFX::IntParam* altitude_grid_rows = nullptr;
    OFX::IntParam* altitude_grid_columns = nullptr;
    OFX::BooleanParam* altitude_shows_fill = nullptr;
    OFX::BooleanParam* altitude_shows_grid = nullptr;
    OFX::BooleanParam* altitude_shows_cursor = nullptr;
    OFX::BooleanParam* altitude_shows_min_max = nullptr;
    OFX::BooleanParam* altitude_shows_time_labels = nullptr;

    // Fetches the row's handles in the order the instance builds them. Throws when the host
    // lacks one of the row's parameters.
    void fetch(OFX::ParamSet& effect, int row);

private:
    void fetch_altitude_chart(OFX::ParamSet& effect);
};

// One gauge of the overlay at a render time: the row's kind, placement and style. opacity is
// the global opacity, units the global unit system (0 metric, 1 imperial), language the gauge
// text language. The route and altitude views, clock offset and weather text are the render
// road's.
GaugeRenderItem read_gauge_render_item(const GaugeParamHandles& handles, int row, double time,
                                       float opacity, std::int32_t units, UiLanguage language);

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
std::int32_t decimals_from_option(int option) noexcept;
std::int32_t distance_decimals_from_option(int option) noexcept;

// The session's route and altitude profile as the renderer reads them; views into `session`.
RouteView route_view(const SessionData& session) noexcept;
AltitudeView altitude_view(const SessionData& session) noexcept;

} // namespace vtc
