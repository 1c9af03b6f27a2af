#pragma once

// Reading an overlay gauge's parameters into the record the renderer draws. The handle records
// are fetched once on the UI thread when an instance is built; the reads run on render threads
// and only call the host's parameter suite through those handles.

#include <array>
#include <cstdint>

#include "effect_services/params/element_params.h"
#include "i18n/languages.h"
#include "ofx/support.h"
#include "overlay/params/gauge_catalogue.h"
#include "render/records/gauge_records.h"

namespace vtc {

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

} // namespace vtc
