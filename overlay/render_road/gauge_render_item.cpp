#include "overlay/render_road/gauge_render_item.h"

#include <algorithm>

#include "i18n/ui_language.h"
#include "overlay/params/param_names.h"

namespace vtc {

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

    group = effect.fetchGroupParam(name(kGaugeParamGroup));
    enabled = flag(kGaugeParamEnabled);
    position = point(kGaugeParamPosition);
    scale = dbl(kGaugeParamScale);
    opacity = dbl(kGaugeParamOpacity);
    label = text(kGaugeParamLabel);
    unit = text(kGaugeParamUnit);
    shows_label = flag(kGaugeParamShowsLabel);
    shows_unit = flag(kGaugeParamShowsUnit);
    shows_panel = flag(kGaugeParamShowsPanel);
    shows_panel_border = flag(kGaugeParamShowsPanelBorder);
    shows_accent_line = flag(kGaugeParamShowsAccentLine);
    for (std::size_t e = 0; e < text_scales.size(); ++e) {
        text_scales[e] = dbl(kGaugeParamTextScales[e]);
    }
    for (std::size_t e = 0; e < fonts.size(); ++e) {
        fonts[e] = choice(kGaugeParamFonts[e]);
    }
    for (std::size_t e = 0; e < weights.size(); ++e) {
        weights[e] = choice(kGaugeParamWeights[e]);
    }
    alignment = choice(kGaugeParamAlignment);
    value_color = colour(kGaugeParamValueColor);
    label_color = colour(kGaugeParamLabelColor);
    unit_color = colour(kGaugeParamUnitColor);
    panel_color = colour(kGaugeParamPanelColor);
    panel_border_color = colour(kGaugeParamPanelBorderColor);
    panel_opacity = dbl(kGaugeParamPanelOpacity);
    padding_scale = dbl(kGaugeParamPaddingScale);
    corner_radius = dbl(kGaugeParamCornerRadius);
    panel_border_width = dbl(kGaugeParamPanelBorderWidth);
    accent_line_width = dbl(kGaugeParamAccentLineWidth);
    elements.fetch(effect, kind, EffectForm::overlay);
    length_scale = dbl(kGaugeParamLengthScale);
    const GaugeParamGroup kind_group = gauge_param_group(kind);
    if (kind_group == GaugeParamGroup::time_date) {
        shows_elapsed = flag(kGaugeParamShowsElapsed);
        shows_clock = flag(kGaugeParamShowsClock);
        shows_date = flag(kGaugeParamShowsDate);
    }
    if (has_clock_format(kind_group)) {
        clock_format = choice(kGaugeParamClockFormat);
    }
    if (kind_group == GaugeParamGroup::progress) {
        distance_unit = choice(kGaugeParamDistanceUnit);
        distance_decimal_places = choice(kGaugeParamDistanceDecimalPlaces);
        current_distance_rounding = choice(kGaugeParamCurrentDistanceRounding);
    }
    if (kind_group == GaugeParamGroup::weather) {
        weather_icon = choice(kGaugeParamWeatherIcon);
        temperature_position = point(kGaugeParamTemperaturePosition);
        temperature_scale = dbl(kGaugeParamTemperatureScale);
        humidity_position = point(kGaugeParamHumidityPosition);
        humidity_scale = dbl(kGaugeParamHumidityScale);
        icon_position = point(kGaugeParamIconPosition);
        icon_scale = dbl(kGaugeParamIconScale);
    }
    openweather_api_key = text(kGaugeParamOpenWeatherApiKey);
    weather_temperature = text(kGaugeParamWeatherTemperature);
    weather_detail = text(kGaugeParamWeatherDetail);
    route_remaining_color = colour(kGaugeParamRouteRemainingColor);
    route_marker_color = colour(kGaugeParamRouteMarkerColor);
    route_line_width = dbl(kGaugeParamRouteLineWidth);
    route_marker_size = dbl(kGaugeParamRouteMarkerSize);
    if (kind_group == GaugeParamGroup::altitude) {
        fetch_altitude_chart(effect);
        altitude_text.fetch(effect, EffectForm::overlay);
    }
}

void GaugeParamHandles::fetch_altitude_chart(OFX::ParamSet& effect) {
    const std::string p = altitude_param_prefix(EffectForm::overlay);
    const auto dbl = [&](const char* suffix) { return effect.fetchDoubleParam(p + suffix); };
    const auto flag = [&](const char* suffix) { return effect.fetchBooleanParam(p + suffix); };
    const auto colour = [&](const char* suffix) { return effect.fetchRGBAParam(p + suffix); };
    altitude_width_scale = dbl(kAltitudeParamWidthScale);
    altitude_height_scale = dbl(kAltitudeParamHeightScale);
    altitude_axis_label_scale = dbl(kAltitudeParamAxisLabelScale);
    altitude_remaining_color = colour(kAltitudeParamRemainingColor);
    altitude_fill_color = colour(kAltitudeParamFillColor);
    altitude_grid_color = colour(kAltitudeParamGridColor);
    altitude_cursor_color = colour(kAltitudeParamCursorColor);
    altitude_line_width = dbl(kAltitudeParamLineWidth);
    altitude_cursor_size = dbl(kAltitudeParamCursorSize);
    altitude_fill_opacity = dbl(kAltitudeParamFillOpacity);
    altitude_grid_opacity = dbl(kAltitudeParamGridOpacity);
    altitude_vertical_padding = dbl(kAltitudeParamVerticalPadding);
    altitude_minimum_range = dbl(kAltitudeParamMinimumRange);
    altitude_grid_rows = effect.fetchIntParam(p + kAltitudeParamGridRows);
    altitude_grid_columns = effect.fetchIntParam(p + kAltitudeParamGridColumns);
    altitude_shows_fill = flag(kAltitudeParamShowsFill);
    altitude_shows_grid = flag(kAltitudeParamShowsGrid);
    altitude_shows_cursor = flag(kAltitudeParamShowsCursor);
    altitude_shows_min_max = flag(kAltitudeParamShowsMinMax);
    altitude_shows_time_labels = flag(kAltitudeParamShowsTimeLabels);
}

GaugeRenderItem read_gauge_render_item(const GaugeParamHandles& h, int row_index, double time,
                                       float opacity, std::int32_t units, UiLanguage language) {
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));
    const GaugeKind kind = row.kind;
    const GaugeParamGroup kind_group = gauge_param_group(kind);

    // Kind and placement; the renderer finds each kind's drawer itself.
    GaugeRenderItem item;
    item.kind = kind;
    const OfxPointD place = h.position->getValueAtTime(time);
    item.placement.x = place.x;
    item.placement.y = place.y;
    item.placement.scale = read_float(h.scale, time);
    GaugeStyle& s = item.style;

    // Clock format and the time-and-date switches.
    if (h.clock_format != nullptr) {
        s.clock_format = h.clock_format->getValueAtTime(time) == 1 ? 1 : 0;
    }
    if (kind_group == GaugeParamGroup::time_date) {
        s.shows_elapsed = h.shows_elapsed->getValueAtTime(time);
        s.shows_clock = h.shows_clock->getValueAtTime(time);
        s.shows_date = h.shows_date->getValueAtTime(time);
    }

    // Unit system, then the per-gauge element settings.
    s.units = units;
    h.elements.read(time, s);

    // Opacity, switches, typography.
    s.opacity = read_float(h.opacity, time) * opacity;
    read_switches_and_typography(h, time, s);
    const int align = h.alignment->getValueAtTime(time);
    s.alignment = align == 1 || align == 2 ? align : 0;

    // Texts. A stock or empty label shows the catalogue label in a non-English gauge text
    // language; English leaves it to the renderer's own default.
    s.label = h.label->getValue();
    s.unit = h.unit->getValue();
    if (is_translated_language(language)) {
        s.label = localized_default_text(language, row.name(), s.label, default_gauge_label(kind));
    }

    // Panel metrics.
    s.panel_opacity = read_float(h.panel_opacity, time);
    s.padding_scale = read_float(h.padding_scale, time);
    s.corner_radius = read_float(h.corner_radius, time);
    s.panel_border_width = read_float(h.panel_border_width, time);
    s.accent_line_width = read_float(h.accent_line_width, time);
    s.length_scale = read_float(h.length_scale, time);

    // Distance progress.
    if (kind_group == GaugeParamGroup::progress) {
        s.distance_unit = h.distance_unit->getValueAtTime(time) != 0 ? 1 : 0;
        s.distance_decimal_places =
            distance_decimals_from_option(h.distance_decimal_places->getValueAtTime(time));
        s.current_distance_rounding = h.current_distance_rounding->getValueAtTime(time) == 1;
    }

    // Weather.
    if (kind_group == GaugeParamGroup::weather) {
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

    // Colours.
    s.value_color = read_colour(h.value_color, time);
    s.label_color = read_colour(h.label_color, time);
    s.unit_color = read_colour(h.unit_color, time);
    s.panel_color = read_colour(h.panel_color, time);
    s.panel_border_color = read_colour(h.panel_border_color, time);

    // Route look; distance progress draws its track and knob with it.
    if (has_track_look(kind_group)) {
        s.route_remaining_color = read_colour(h.route_remaining_color, time);
        s.route_color = s.value_color;
        s.route_marker_color = read_colour(h.route_marker_color, time);
        s.route_line_width = read_float(h.route_line_width, time);
        s.route_marker_size = read_float(h.route_marker_size, time);
    }

    // Altitude chart and texts.
    if (kind_group == GaugeParamGroup::altitude) {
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
