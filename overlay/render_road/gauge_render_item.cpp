#include "overlay/render_road/gauge_render_item.h"

#include <algorithm>

namespace vtc {

namespace {

constexpr std::array<const char*, 3> kElements{"label", "value", "unit"};
constexpr std::array<const char*, 4> kAltitudeElements{"label", "value", "unit", "axis"};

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

} // namespace

std::int32_t font_from_option(int option) noexcept {
    return option >= 1 && option <= 3 ? option : 0;
}

std::int32_t weight_from_option(int option) noexcept {
    return option == 0 ? 0 : option == 1 ? 1 : 2;
}

std::int32_t decimals_from_option(int option) noexcept {
    return std::clamp(option, 0, 4) - 1;
}

std::int32_t distance_decimals_from_option(int option) noexcept {
    return std::clamp(option, 0, 3) - 1;
}

void ElementLayoutParams::fetch(OFX::ParamSet& effect, GaugeKind kind,
                                const std::string& key_prefix) {
    prefix = key_prefix;
    const bool chart = kind == kGaugeRoute || kind == kGaugeAltitude;
    for (std::size_t e = 0; e < kElements.size(); ++e) {
        const std::string element = kElements[e];
        if (!chart && (kind != kGaugeWeather || e == 0)) {
            positions[e] = effect.fetchDouble2DParam(prefix + element + "_position");
        }
        if (kind == kGaugeTopProgress || kind == kGaugeWeather) {
            shows[e] = effect.fetchBooleanParam(prefix + "shows_" + element);
        } else if (!chart && kind != kGaugeTimeDate && e == 1) {
            shows[e] = effect.fetchBooleanParam(prefix + "shows_value");
        }
    }
    if (kind == kGaugeRoute || kind == kGaugeTopProgress || kind == kGaugeWeather) {
        shows_marker = effect.fetchBooleanParam(prefix + "shows_marker");
    }
    if (gauge_kind_has_decimal_places(kind)) {
        decimal_places = effect.fetchChoiceParam(prefix + "decimal_places");
    }
    if (prefix.rfind("gauge.", 0) == 0 && gauge_kind_has_unit_system(kind)) {
        units = effect.fetchChoiceParam(prefix + "units");
    }
}

void ElementLayoutParams::read(double time, GaugeStyle& style) const {
    const std::array<Offset2*, 3> offsets{&style.label_position, &style.value_position,
                                          &style.unit_position};
    const std::array<bool*, 3> switches{&style.element_shows_label, &style.shows_value,
                                        &style.element_shows_unit};
    for (std::size_t e = 0; e < kElements.size(); ++e) {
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

void AltitudeTextParams::fetch(OFX::ParamSet& effect, bool overlay) {
    prefix = overlay ? "gauge.altitude.altitude_" : "altitude.";
    for (std::size_t e = 0; e < kAltitudeElements.size(); ++e) {
        const std::string element = kAltitudeElements[e];
        positions[e] = effect.fetchDouble2DParam(prefix + element + "_position");
        alignments[e] = effect.fetchChoiceParam(prefix + element + "_alignment");
    }
    shows_value = effect.fetchBooleanParam(prefix + "shows_value");
    value_uses_line_color = effect.fetchBooleanParam(prefix + "value_uses_line_color");
    value_color = effect.fetchRGBAParam(prefix + "value_color");
    axis_font = effect.fetchChoiceParam(prefix + "axis_font");
    axis_weight = effect.fetchChoiceParam(prefix + "axis_weight");
    axis_uses_unit_color = effect.fetchBooleanParam(prefix + "axis_uses_unit_color");
    axis_color = effect.fetchRGBAParam(prefix + "axis_color");
    update_color_enablement();
}

void AltitudeTextParams::update_color_enablement() const {
    if (value_color == nullptr) {
        return;
    }
    value_color->setEnabled(!value_uses_line_color->getValue());
    axis_color->setEnabled(!axis_uses_unit_color->getValue());
}

void AltitudeTextParams::read(GaugeStyle& style, double time) const {
    for (std::size_t e = 0; e < kAltitudeElements.size(); ++e) {
        style.altitude_text_elements[e].offset = read_offset(positions[e], time);
        style.altitude_text_elements[e].alignment =
            std::clamp(alignments[e]->getValueAtTime(time), 0, 3);
    }
    style.altitude_shows_value = shows_value->getValueAtTime(time);
    style.value_uses_line_color = value_uses_line_color->getValueAtTime(time);
    style.axis_uses_unit_color = axis_uses_unit_color->getValueAtTime(time);
    const int font = axis_font->getValueAtTime(time);
    const int weight = axis_weight->getValueAtTime(time);
    style.axis_font_follows_unit = font == 0;
    style.axis_weight_follows_unit = weight == 0;
    style.axis_font = std::clamp(font - 1, 0, 3);
    style.axis_weight = std::clamp(weight - 1, 0, 2);
    style.altitude_value_color = read_colour(value_color, time);
    style.axis_color = read_colour(axis_color, time);
}

void GaugeParamHandles::fetch(OFX::ParamSet& effect, int row_index) {
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));
    const GaugeKind kind = row.kind;
    const auto name = [&](std::string_view suffix) { return gauge_param_name(row, suffix); };
    const auto dbl = [&](std::string_view suffix) { return effect.fetchDoubleParam(name(suffix)); };
    const auto flag = [&](std::string_view suffix) {
        return effect.fetchBooleanParam(name(suffix));
    };
    const auto choice = [&](std::string_view suffix) {
        return effect.fetchChoiceParam(name(suffix));
    };
    const auto colour = [&](std::string_view suffix) {
        return effect.fetchRGBAParam(name(suffix));
    };
    const auto text = [&](std::string_view suffix) {
        return effect.fetchStringParam(name(suffix));
    };
    const auto point = [&](std::string_view suffix) {
        return effect.fetchDouble2DParam(name(suffix));
    };

    group = effect.fetchGroupParam(name("group"));
    enabled = flag("enabled");
    position = point("position");
    scale = dbl("scale");
    opacity = dbl("opacity");
    label = text("label");
    unit = text("unit");
    shows_label = flag("shows_label");
    shows_unit = flag("shows_unit");
    shows_panel = flag("shows_panel");
    shows_panel_border = flag("shows_panel_border");
    shows_accent_line = flag("shows_accent_line");
    for (std::size_t e = 0; e < kElements.size(); ++e) {
        text_scales[e] = dbl(std::string(kElements[e]) + "_scale");
    }
    for (std::size_t e = 0; e < kElements.size(); ++e) {
        fonts[e] = choice(std::string(kElements[e]) + "_font");
    }
    for (std::size_t e = 0; e < kElements.size(); ++e) {
        weights[e] = choice(std::string(kElements[e]) + "_weight");
    }
    alignment = choice("alignment");
    value_color = colour("value_color");
    label_color = colour("label_color");
    unit_color = colour("unit_color");
    panel_color = colour("panel_color");
    panel_border_color = colour("panel_border_color");
    panel_opacity = dbl("panel_opacity");
    padding_scale = dbl("padding_scale");
    corner_radius = dbl("corner_radius");
    panel_border_width = dbl("panel_border_width");
    accent_line_width = dbl("accent_line_width");
    elements.fetch(effect, kind, name("settings."));
    length_scale = dbl("length_scale");
    if (kind == kGaugeTimeDate) {
        shows_elapsed = flag("shows_elapsed");
        shows_clock = flag("shows_clock");
        shows_date = flag("shows_date");
    }
    if (kind == kGaugeClockTime || kind == kGaugeTimeDate) {
        clock_format = choice("clock_format");
    }
    if (kind == kGaugeTopProgress) {
        distance_unit = choice("distance_unit");
        distance_decimal_places = choice("distance_decimal_places");
        current_distance_rounding = choice("current_distance_rounding");
    }
    if (kind == kGaugeWeather) {
        weather_icon = choice("weather_icon");
        temperature_position = point("temperature_position");
        temperature_scale = dbl("temperature_scale");
        humidity_position = point("humidity_position");
        humidity_scale = dbl("humidity_scale");
        icon_position = point("icon_position");
        icon_scale = dbl("icon_scale");
    }
    openweather_api_key = text("openweather_api_key");
    weather_temperature = text("weather_temperature");
    weather_detail = text("weather_detail");
    route_remaining_color = colour("route_remaining_color");
    route_marker_color = colour("route_marker_color");
    route_line_width = dbl("route_line_width");
    route_marker_size = dbl("route_marker_size");
    if (kind == kGaugeAltitude) {
        altitude_width_scale = dbl("altitude_width_scale");
        altitude_height_scale = dbl("altitude_height_scale");
        altitude_axis_label_scale = dbl("altitude_axis_label_scale");
        altitude_remaining_color = colour("altitude_remaining_color");
        altitude_fill_color = colour("altitude_fill_color");
        altitude_grid_color = colour("altitude_grid_color");
        altitude_cursor_color = colour("altitude_cursor_color");
        altitude_line_width = dbl("altitude_line_width");
        altitude_cursor_size = dbl("altitude_cursor_size");
        altitude_fill_opacity = dbl("altitude_fill_opacity");
        altitude_grid_opacity = dbl("altitude_grid_opacity");
        altitude_vertical_padding = dbl("altitude_vertical_padding");
        altitude_minimum_range = dbl("altitude_minimum_range");
        altitude_grid_rows = effect.fetchIntParam(name("altitude_grid_rows"));
        altitude_grid_columns = effect.fetchIntParam(name("altitude_grid_columns"));
        altitude_shows_fill = flag("altitude_shows_fill");
        altitude_shows_grid = flag("altitude_shows_grid");
        altitude_shows_cursor = flag("altitude_shows_cursor");
        altitude_shows_min_max = flag("altitude_shows_min_max");
        altitude_shows_time_labels = flag("altitude_shows_time_labels");
        altitude_text.fetch(effect, true);
    }
}

GaugeRenderItem read_gauge_render_item(const GaugeParamHandles& h, int row_index, double time,
                                       float opacity, std::int32_t units, UiLanguage language) {
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));
    const GaugeKind kind = row.kind;

    // 1-2: kind and placement; the renderer tells text gauges apart by kind.
    GaugeRenderItem item;
    item.kind = kind;
    const OfxPointD place = h.position->getValueAtTime(time);
    item.placement.x = place.x;
    item.placement.y = place.y;
    item.placement.scale = read_float(h.scale, time);
    GaugeStyle& s = item.style;

    // 4-5: clock format and the time-and-date switches.
    if (h.clock_format != nullptr) {
        s.clock_format = h.clock_format->getValueAtTime(time) == 1 ? 1 : 0;
    }
    if (kind == kGaugeTimeDate) {
        s.shows_elapsed = h.shows_elapsed->getValueAtTime(time);
        s.shows_clock = h.shows_clock->getValueAtTime(time);
        s.shows_date = h.shows_date->getValueAtTime(time);
    }

    // 6: unit system, then the per-gauge element settings.
    s.units = units;
    h.elements.read(time, s);

    // 7: opacity, switches, typography.
    s.opacity = read_float(h.opacity, time) * opacity;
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
    const int align = h.alignment->getValueAtTime(time);
    s.alignment = align == 1 || align == 2 ? align : 0;

    // 8: texts. A stock or empty label shows the catalogue label in a non-English gauge text
    // language; English leaves it to the renderer's own default.
    s.label = h.label->getValue();
    s.unit = h.unit->getValue();
    const bool translated = language >= kUiSimplifiedChinese && language <= kUiKorean;
    if (translated) {
        s.label = localized_default_text(language, row.label, s.label, default_gauge_label(kind));
    }

    // 9: panel metrics.
    s.panel_opacity = read_float(h.panel_opacity, time);
    s.padding_scale = read_float(h.padding_scale, time);
    s.corner_radius = read_float(h.corner_radius, time);
    s.panel_border_width = read_float(h.panel_border_width, time);
    s.accent_line_width = read_float(h.accent_line_width, time);
    s.length_scale = read_float(h.length_scale, time);

    // 10: distance progress.
    if (kind == kGaugeTopProgress) {
        s.distance_unit = h.distance_unit->getValueAtTime(time) != 0 ? 1 : 0;
        s.distance_decimal_places =
            distance_decimals_from_option(h.distance_decimal_places->getValueAtTime(time));
        s.current_distance_rounding = h.current_distance_rounding->getValueAtTime(time) == 1;
    }

    // 11: weather.
    if (kind == kGaugeWeather) {
        s.weather_temperature = h.weather_temperature->getValue();
        s.weather_detail = h.weather_detail->getValue();
        s.weather_icon = std::clamp(h.weather_icon->getValueAtTime(time), 0, 7);
        s.temperature_position = read_offset(h.temperature_position, time);
        s.temperature_scale = read_float(h.temperature_scale, time);
        s.humidity_position = read_offset(h.humidity_position, time);
        s.humidity_scale = read_float(h.humidity_scale, time);
        s.icon_position = read_offset(h.icon_position, time);
        s.icon_scale = read_float(h.icon_scale, time);
    }

    // 12: colours.
    s.value_color = read_colour(h.value_color, time);
    s.label_color = read_colour(h.label_color, time);
    s.unit_color = read_colour(h.unit_color, time);
    s.panel_color = read_colour(h.panel_color, time);
    s.panel_border_color = read_colour(h.panel_border_color, time);

    // 13: route look.
    if (kind == kGaugeRoute || kind == kGaugeTopProgress) {
        s.route_remaining_color = read_colour(h.route_remaining_color, time);
        s.route_color = s.value_color;
        s.route_marker_color = read_colour(h.route_marker_color, time);
        s.route_line_width = read_float(h.route_line_width, time);
        s.route_marker_size = read_float(h.route_marker_size, time);
    }

    // 14: altitude chart and texts.
    if (kind == kGaugeAltitude) {
        s.altitude_width_scale = read_float(h.altitude_width_scale, time);
        s.altitude_height_scale = read_float(h.altitude_height_scale, time);
        s.altitude_axis_label_scale = read_float(h.altitude_axis_label_scale, time);
        s.altitude_remaining_color = read_colour(h.altitude_remaining_color, time);
        s.altitude_fill_color = read_colour(h.altitude_fill_color, time);
        s.altitude_grid_color = read_colour(h.altitude_grid_color, time);
        s.altitude_cursor_color = read_colour(h.altitude_cursor_color, time);
        s.altitude_line_width = read_float(h.altitude_line_width, time);
        s.altitude_cursor_size = read_float(h.altitude_cursor_size, time);
        s.altitude_fill_opacity = read_float(h.altitude_fill_opacity, time);
        s.altitude_grid_opacity = read_float(h.altitude_grid_opacity, time);
        s.altitude_vertical_padding = read_float(h.altitude_vertical_padding, time);
        s.altitude_minimum_range = read_float(h.altitude_minimum_range, time);
        s.altitude_grid_rows = h.altitude_grid_rows->getValue();
        s.altitude_grid_columns = h.altitude_grid_columns->getValue();
        s.altitude_shows_fill = h.altitude_shows_fill->getValueAtTime(time);
        s.altitude_shows_grid = h.altitude_shows_grid->getValueAtTime(time);
        s.altitude_shows_cursor = h.altitude_shows_cursor->getValueAtTime(time);
        s.altitude_shows_min_max = h.altitude_shows_min_max->getValueAtTime(time);
        s.altitude_shows_time_labels = h.altitude_shows_time_labels->getValueAtTime(time);
        h.altitude_text.read(s, time);
    }
    return item;
}

} // namespace vtc
