#pragma once

// The altitude gauge's own parameters: its chart (sizes, colours, line metrics, grid and
// switches) and its four text blocks (label, value, unit and axis labels: places, alignments and
// the value's and axis labels' own colours and fonts). Keys: "gauge.altitude.altitude_" + suffix
// in the overlay, "altitude." + suffix in the altitude effect.

#include <array>

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

struct AltitudeChartParams {
    OFX::DoubleParam* altitude_width_scale = nullptr;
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

    // The group "Altitude Chart" under parent (may be null) with every chart parameter.
    static void define(const GaugeDefiner& d, const OFX::GroupParamDescriptor* parent);
    void fetch(OFX::ParamSet& effect, EffectForm form);
    void read(double time, GaugeStyle& style) const;
};

struct AltitudeTextParams {
    std::array<OFX::Double2DParam*, 4> positions{};
    std::array<OFX::ChoiceParam*, 4> alignments{};
    OFX::BooleanParam* shows_value = nullptr;
    OFX::BooleanParam* value_uses_line_color = nullptr;
    OFX::RGBAParam* value_color = nullptr;
    OFX::ChoiceParam* axis_font = nullptr;
    OFX::ChoiceParam* axis_weight = nullptr;
    OFX::BooleanParam* axis_uses_unit_color = nullptr;
    OFX::RGBAParam* axis_color = nullptr;

    // The group "Altitude Text" under parent (may be null) with a group per text block, which
    // also gathers the gauge's size, font, weight, text, switch and colour of that text declared
    // before.
    static void define(const GaugeDefiner& d, const OFX::GroupParamDescriptor* parent);
    // Sets the two colours' enablement, as every fetch does.
    void fetch(OFX::ParamSet& effect, EffectForm form);
    void read(double time, GaugeStyle& style) const;
    // The two text colours are editable only while their "use ... colour" switch is off.
    void update_color_enablement() const;
    // Whether the key is one of the two switches of the form.
    static bool is_color_switch(const std::string& key, EffectForm form);
};

} // namespace vtc
