#pragma once

// One instance of a gauge effect: the effect core (effect_services/instance/activity_effect.h)
// drawing a single gauge of a kind fixed at creation, read from flat parameters. Built, edited and
// destroyed on the host's UI thread; rendered on any number of host threads at once without an
// instance lock.

#include <array>
#include <string>

#include "effect_services/instance/activity_effect.h"
#include "effect_services/params/element_params.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc::internal {

// The handles every kind has besides the core's, in fetch order.
struct GaugeCommonHandles {
    OFX::ChoiceParam* units = nullptr;
    OFX::ChoiceParam* label_language = nullptr;
    OFX::StringParam* label_override = nullptr;
    OFX::StringParam* unit_override = nullptr;
    OFX::BooleanParam* shows_label = nullptr;
    OFX::BooleanParam* shows_unit = nullptr;
    OFX::BooleanParam* shows_panel = nullptr;
    OFX::BooleanParam* shows_panel_border = nullptr;
    OFX::BooleanParam* shows_accent_line = nullptr;
    OFX::ChoiceParam* alignment = nullptr;
    OFX::RGBAParam* accent_color = nullptr;
    OFX::RGBAParam* text_color = nullptr;
    OFX::RGBAParam* unit_color = nullptr;
    OFX::RGBAParam* panel_color = nullptr;
    OFX::RGBAParam* panel_border_color = nullptr;
    OFX::DoubleParam* panel_opacity = nullptr;
    std::array<OFX::DoubleParam*, 3> text_scales{};
    std::array<OFX::ChoiceParam*, 3> fonts{};
    std::array<OFX::ChoiceParam*, 3> weights{};
    OFX::DoubleParam* padding_scale = nullptr;
    OFX::DoubleParam* corner_radius = nullptr;
    OFX::DoubleParam* panel_border_width = nullptr;
    OFX::DoubleParam* accent_line_width = nullptr;
    OFX::DoubleParam* opacity = nullptr;

    void fetch(OFX::ParamSet& effect);
};

// The route's and the distance progress bar's look, one set for both kinds.
struct GaugeTrackHandles {
    OFX::RGBAParam* completed_color = nullptr; // route only
    OFX::RGBAParam* remaining_color = nullptr;
    OFX::RGBAParam* marker_color = nullptr; // route only
    OFX::DoubleParam* line_width = nullptr;
    OFX::DoubleParam* marker_size = nullptr;
    OFX::DoubleParam* length_scale = nullptr;   // progress only
    OFX::ChoiceParam* decimal_places = nullptr; // progress only
    OFX::ChoiceParam* rounding = nullptr;       // progress only
    OFX::ChoiceParam* distance_unit = nullptr;  // progress only

    void fetch_route(OFX::ParamSet& effect);
    void fetch_progress(OFX::ParamSet& effect);
};

// The altitude chart's handles besides its texts.
struct GaugeAltitudeHandles {
    OFX::DoubleParam* width_scale = nullptr;
    OFX::DoubleParam* height_scale = nullptr;
    OFX::DoubleParam* axis_label_scale = nullptr;
    OFX::RGBAParam* remaining_color = nullptr;
    OFX::RGBAParam* fill_color = nullptr;
    OFX::RGBAParam* grid_color = nullptr;
    OFX::RGBAParam* cursor_color = nullptr;
    OFX::DoubleParam* line_width = nullptr;
    OFX::DoubleParam* cursor_size = nullptr;
    OFX::DoubleParam* fill_opacity = nullptr;
    OFX::DoubleParam* grid_opacity = nullptr;
    OFX::DoubleParam* vertical_padding = nullptr;
    OFX::DoubleParam* minimum_range = nullptr;
    OFX::IntParam* grid_rows = nullptr;
    OFX::IntParam* grid_columns = nullptr;
    OFX::BooleanParam* shows_fill = nullptr;
    OFX::BooleanParam* shows_grid = nullptr;
    OFX::BooleanParam* shows_cursor = nullptr;
    OFX::BooleanParam* shows_min_max = nullptr;
    OFX::BooleanParam* shows_time_labels = nullptr;

    void fetch(OFX::ParamSet& effect);
};

// The weather kind's icon and text blocks (its key, status and revision are the core's).
struct GaugeWeatherHandles {
    OFX::ChoiceParam* icon = nullptr;
    OFX::Double2DParam* temperature_position = nullptr;
    OFX::DoubleParam* temperature_scale = nullptr;
    OFX::Double2DParam* humidity_position = nullptr;
    OFX::DoubleParam* humidity_scale = nullptr;
    OFX::Double2DParam* icon_position = nullptr;
    OFX::DoubleParam* icon_scale = nullptr;
    OFX::StringParam* temperature_text = nullptr;
    OFX::StringParam* detail_text = nullptr;

    void fetch(OFX::ParamSet& effect);
};

class GaugePlugin : public ActivityEffect {
public:
    GaugePlugin(OfxImageEffectHandle handle, GaugeKind kind);
    ~GaugePlugin() override;

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) override;

    // The style of the gauge at a time; render threads.
    GaugeStyle read_gauge_style(double time) const;

protected:
    void add_frame_gauges(double time, FrameGauges& gauges) const override;

private:
    ElementLayoutParams elements_;
    const GaugeKind kind_;
    GaugeCommonHandles common_;
    // The clock kind's format; its calibration is the core's.
    OFX::ChoiceParam* clock_format_ = nullptr;
    GaugeTrackHandles track_;
    GaugeAltitudeHandles altitude_;
    AltitudeTextParams altitude_text_;
    GaugeWeatherHandles weather_params_;
};

} // namespace vtc::internal
