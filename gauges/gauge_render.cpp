// The gauge effect's part of a frame: its one gauge, in the middle of the frame, with the style
// read from its flat parameters. The render road is the core's
// (effect_services/instance/activity_effect.h).

#include <algorithm>
#include <string>

#include "gauges/gauge_factory.h"
#include "gauges/gauge_plugin.h"
#include "i18n/ui_language.h"

namespace vtc::internal {

void GaugePlugin::add_frame_gauges(double time, FrameGauges& gauges) const {
    GaugeRenderItem& item = gauges.add();
    item.kind = kind_;
    item.style = read_gauge_style(time);
}

GaugeStyle GaugePlugin::read_gauge_style(double time) const {
    const GaugeCommonHandles& h = common_;
    GaugeStyle s;
    s.opacity = read_float(h.opacity, time);
    s.panel_opacity = read_float(h.panel_opacity, time);
    read_switches_and_typography(h, time, s);
    s.padding_scale = read_float(h.padding_scale, time);
    s.corner_radius = read_float(h.corner_radius, time);
    s.panel_border_width = read_float(h.panel_border_width, time);
    s.accent_line_width = read_float(h.accent_line_width, time);

    // An empty label in a gauge text language other than English shows the kind's translated
    // display name; a typed label stays as it is.
    s.label = h.label_override->getValue();
    const UiLanguage language = label_language_from_option(h.label_language->getValueAtTime(time));
    if (s.label.empty() && language != kUiEnglish) {
        s.label = std::string(translate(language, gauge_kind_info(kind_).display_name));
    }
    s.unit = h.unit_override->getValue();
    const int align = h.alignment->getValueAtTime(time);
    s.alignment = align == 1 || align == 2 ? align : 0;
    s.units = h.units->getValueAtTime(time) == 1 ? 1 : 0;

    s.value_color = read_colour(h.accent_color, time);
    s.label_color = read_colour(h.text_color, time);
    s.unit_color = read_colour(h.unit_color, time);
    s.panel_color = read_colour(h.panel_color, time);
    s.panel_border_color = read_colour(h.panel_border_color, time);

    if (clock_format_ != nullptr) {
        s.clock_format = clock_format_->getValueAtTime(time) == 1 ? 1 : 0;
    }
    const GaugeTrackHandles& track = track_;
    if (track.completed_color != nullptr) {
        s.route_color = read_colour(track.completed_color, time);
        s.route_marker_color = read_colour(track.marker_color, time);
    }
    if (track.remaining_color != nullptr) {
        s.route_remaining_color = read_colour(track.remaining_color, time);
        s.route_line_width = read_float(track.line_width, time);
        s.route_marker_size = read_float(track.marker_size, time);
    }
    if (track.length_scale != nullptr) {
        s.length_scale = read_float(track.length_scale, time);
        s.distance_unit = track.distance_unit->getValueAtTime(time) != 0 ? 1 : 0;
        s.distance_decimal_places =
            distance_decimals_from_option(track.decimal_places->getValueAtTime(time));
        s.current_distance_rounding = track.rounding->getValueAtTime(time) == 1;
    }
    const GaugeAltitudeHandles& a = altitude_;
    if (a.width_scale != nullptr) {
        s.altitude_width_scale = read_float(a.width_scale, time);
        s.altitude_height_scale = read_float(a.height_scale, time);
        s.altitude_axis_label_scale = read_float(a.axis_label_scale, time);
        s.altitude_remaining_color = read_colour(a.remaining_color, time);
        s.altitude_fill_color = read_colour(a.fill_color, time);
        s.altitude_grid_color = read_colour(a.grid_color, time);
        s.altitude_cursor_color = read_colour(a.cursor_color, time);
        s.altitude_line_width = read_float(a.line_width, time);
        s.altitude_cursor_size = read_float(a.cursor_size, time);
        s.altitude_fill_opacity = read_float(a.fill_opacity, time);
        s.altitude_grid_opacity = read_float(a.grid_opacity, time);
        s.altitude_vertical_padding = read_float(a.vertical_padding, time);
        s.altitude_minimum_range = read_float(a.minimum_range, time);
        s.altitude_grid_rows = a.grid_rows->getValue();
        s.altitude_grid_columns = a.grid_columns->getValue();
        s.altitude_shows_fill = a.shows_fill->getValueAtTime(time);
        s.altitude_shows_grid = a.shows_grid->getValueAtTime(time);
        s.altitude_shows_cursor = a.shows_cursor->getValueAtTime(time);
        s.altitude_shows_min_max = a.shows_min_max->getValueAtTime(time);
        s.altitude_shows_time_labels = a.shows_time_labels->getValueAtTime(time);
        altitude_text_.read(s, time);
    }
    const GaugeWeatherHandles& w = weather_params_;
    if (w.icon != nullptr) {
        s.weather_temperature = w.temperature_text->getValue();
        s.weather_detail = w.detail_text->getValue();
        s.weather_icon = std::clamp(w.icon->getValueAtTime(time), 0, 7);
        s.temperature_position = read_offset(w.temperature_position, time);
        s.temperature_scale = read_float(w.temperature_scale, time);
        s.humidity_position = read_offset(w.humidity_position, time);
        s.humidity_scale = read_float(w.humidity_scale, time);
        s.icon_position = read_offset(w.icon_position, time);
        s.icon_scale = read_float(w.icon_scale, time);
    }
    elements_.read(time, s);
    return s;
}

} // namespace vtc::internal
