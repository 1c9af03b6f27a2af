#include "overlay/layout/layout_capture.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "overlay/params/gauge_catalogue.h"

namespace vtc {

namespace {

using Keys = std::initializer_list<std::string_view>;

bool one_of(std::string_view key, Keys keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void add(std::vector<LayoutSchemaEntry>& out, std::string key, char letter, bool plain = false) {
    out.push_back(LayoutSchemaEntry{std::move(key), letter, plain});
}

void add_element_keys(std::vector<LayoutSchemaEntry>& out, std::string_view row) {
    const std::string prefix = "gauge." + std::string(row) + ".settings.";
    const bool chart = one_of(row, {"route", "altitude"});
    const bool three_switches = one_of(row, {"top_progress", "weather"});
    const std::array<std::string_view, 3> elements{"label", "value", "unit"};
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const bool has_position = !chart && (e == 0 || row != "weather");
        if (has_position) {
            add(out, prefix + std::string(elements[e]) + "_position", 'p');
        }
        const bool has_switch = three_switches || (e == 1 && !chart && row != "time_date");
        if (has_switch) {
            add(out, prefix + "shows_" + std::string(elements[e]), 'b');
        }
    }
    if (one_of(row, {"route", "top_progress", "weather"})) {
        add(out, prefix + "shows_marker", 'b');
    }
    if (one_of(row, {"pace", "speed", "distance", "altitude", "top_progress"})) {
        add(out, prefix + "units", 'i');
    }
    if (one_of(row, {"speed", "stride_length", "vertical_oscillation", "ground_contact_time",
                     "ground_contact_time_percent", "ground_contact_time_balance", "vertical_ratio",
                     "respiration_rate", "step_speed_loss", "leg_spring_stiffness", "calories",
                     "distance", "altitude"})) {
        add(out, prefix + "decimal_places", 'i');
    }
}

} // namespace

std::vector<LayoutSchemaEntry> overlay_layout_schema() {
    std::vector<LayoutSchemaEntry> out;
    out.reserve(1200);
    add(out, "style.opacity", 'd');
    add(out, "style.units", 'i');
    add(out, "content.label_language", 'i');
    for (const auto& entry : kGaugeCatalogue) {
        const std::string_view row = entry.key;
        const std::string g = "gauge." + std::string(row) + ".";
        add_element_keys(out, row);
        add(out, g + "position", 'p');
        for (const char* s : {"enabled", "shows_label", "shows_unit", "shows_panel",
                              "shows_panel_border", "shows_accent_line"}) {
            add(out, g + s, 'b');
        }
        for (const char* s :
             {"scale", "opacity", "label_scale", "value_scale", "unit_scale", "panel_opacity",
              "padding_scale", "corner_radius", "panel_border_width", "accent_line_width",
              "length_scale", "route_line_width", "route_marker_size"}) {
            add(out, g + s, 'd');
        }
        for (const char* s : {"label_font", "value_font", "unit_font", "label_weight",
                              "value_weight", "unit_weight", "alignment"}) {
            add(out, g + s, 'i');
        }
        for (const char* s : {"label", "unit", "weather_temperature", "weather_detail"}) {
            add(out, g + s, 's');
        }
        for (const char* s :
             {"value_color", "label_color", "unit_color", "panel_color", "panel_border_color",
              "route_remaining_color", "route_marker_color"}) {
            add(out, g + s, 'c');
        }
        if (row == "time_date") {
            for (const char* s : {"shows_elapsed", "shows_clock", "shows_date"}) {
                add(out, g + s, 'b');
            }
        }
        if (row == "clock_time" || row == "time_date") {
            add(out, g + "clock_format", 'i');
        }
        if (row == "top_progress") {
            for (const char* s :
                 {"distance_unit", "distance_decimal_places", "current_distance_rounding"}) {
                add(out, g + s, 'i');
            }
        }
        if (row == "weather") {
            add(out, g + "weather_icon", 'i');
            for (const char* s : {"temperature", "humidity", "icon"}) {
                add(out, g + s + "_position", 'p');
                add(out, g + s + "_scale", 'd');
            }
        }
        if (row == "altitude") {
            const std::string t = g + "altitude_";
            for (const char* s : {"label", "value", "unit", "axis"}) {
                add(out, t + s + "_position", 'p');
            }
            for (const char* s : {"label", "value", "unit", "axis"}) {
                add(out, t + s + "_alignment", 'i');
            }
            for (const char* s : {"shows_value", "value_uses_line_color", "axis_uses_unit_color"}) {
                add(out, t + s, 'b');
            }
            add(out, t + "axis_font", 'i');
            add(out, t + "axis_weight", 'i');
            add(out, t + "value_color", 'c');
            add(out, t + "axis_color", 'c');
            for (const char* s : {"fill", "grid", "cursor", "min_max", "time_labels"}) {
                add(out, t + "shows_" + s, 'b');
            }
            for (const char* s :
                 {"width_scale", "height_scale", "axis_label_scale", "line_width", "cursor_size",
                  "fill_opacity", "grid_opacity", "vertical_padding", "minimum_range"}) {
                add(out, t + s, 'd');
            }
            add(out, t + "grid_rows", 'i', true);
            add(out, t + "grid_columns", 'i', true);
            for (const char* s : {"remaining_color", "fill_color", "grid_color", "cursor_color"}) {
                add(out, t + s, 'c');
            }
        }
    }
    return out;
}

} // namespace vtc
