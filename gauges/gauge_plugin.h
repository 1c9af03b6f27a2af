#pragma once

// One instance of a gauge effect: a single gauge of a kind fixed at creation, with flat
// parameters. Built, edited and destroyed on the host's UI thread; rendered on any number of
// host threads at once without an instance lock: render threads read the session and weather
// slots only through atomic shared-pointer loads, and the UI thread replaces them with atomic
// stores.

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "effect_services/effect_background.h"
#include "ofx/support.h"
#include "overlay/instance/fit_workflow.h"
#include "overlay/render_road/gauge_render_item.h"
#include "plugin_services/host_sync_notifier.h"
#include "render/gauge_frame.h"
#include "render/gauge_records.h"
#include "session/project_data_store.h"
#include "session/session_data.h"

namespace vtc::internal {

// The handles every kind has, in fetch order.
struct GaugeCommonHandles {
    OFX::StringParam* data_status = nullptr;
    OFX::PushButtonParam* relink_fit = nullptr;
    OFX::IntParam* data_revision = nullptr;
    std::array<OFX::IntParam*, 4> activity_start{}; // hours, minutes, seconds, milliseconds
    OFX::IntParam* activity_offset_ms = nullptr;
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

// The clock kind's handles.
struct GaugeClockHandles {
    OFX::ChoiceParam* format = nullptr;
    OFX::IntParam* fit_clock_offset_ms = nullptr;
    OFX::ChoiceParam* time_zone = nullptr;
    OFX::IntParam* utc_offset_minutes = nullptr;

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

// The weather kind's handles.
struct GaugeWeatherHandles {
    OFX::StringParam* api_key = nullptr;
    OFX::StringParam* status = nullptr;
    OFX::IntParam* revision = nullptr;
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

class GaugePlugin : public OFX::ImageEffect {
public:
    GaugePlugin(OfxImageEffectHandle handle, GaugeKind kind);
    ~GaugePlugin() override;

    void syncPrivateData() override;
    void render(const OFX::RenderArguments& args) override;
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args,
                               OfxRectD& rod) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override;
    void beginEdit() override;
    void purgeCaches() override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) override;

    GaugeKind kind() const noexcept { return kind_; }

    // Saves the weather records (the fetched ones, else the project's) and the FIT copy into the
    // project's hidden parameters.
    void save_project_data();

    // FIT load and status.
    void load_fit_and_update_status(bool force, bool write_status);
    void report_fit_status(const std::string& text, bool bump);
    void update_fit_embedding_hint();
    bool fit_path_has_loaded_session(const std::string& path) const;
    void update_clock_offset_enablement();

    // The weather workflow (weather kind only).
    void refresh_weather(bool refresh_requested, bool write_status);
    void apply_pending_weather_result();

    // Render threads: the style of the gauge at a time, and the frame's weather.
    GaugeStyle read_gauge_style(double time) const;
    void nearest_weather_for_sample(GaugeSample& sample, GaugeStyle& style) const;
    // The fetched records when a fetch brought any, else the project's.
    WeatherRecords weather_records() const;

private:
    struct RenderFrame;
    void sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const;
    double activity_start_seconds(double time) const;
    double clock_offset_seconds(double time, const GaugeSample& sample,
                                const SessionData& session) const;
    void draw_bands(const OFX::RenderArguments& args, OFX::Image& image, PixelDepth depth,
                    RenderFrame& frame);
    FitWorkflow fit_workflow();
    void seed_openweather_key();
    void choose_fit_workflow();
    void import_activity_workflow();
    void fit_path_workflow(OFX::InstanceChangeReason reason, bool reload);
    void api_key_workflow();
    void clear_cache_workflow();
    WeatherTargets weather_targets();

    ElementLayoutParams elements_;
    const GaugeKind kind_;
    OFX::Clip* output_clip_ = nullptr;
    OFX::StringParam* fit_path_ = nullptr;
    // The project-data store; its accessors reach the hidden chunk parameters.
    std::unique_ptr<ProjectDataStore> project_data_;
    GaugeCommonHandles common_;
    GaugeClockHandles clock_;
    GaugeTrackHandles track_;
    GaugeAltitudeHandles altitude_;
    AltitudeTextParams altitude_text_;
    GaugeWeatherHandles weather_params_;

    // The loaded activity and the project's weather records; render threads read them with
    // atomic loads only.
    std::shared_ptr<const SessionData> session_;
    WeatherRecords project_weather_;
    // The path of the loaded activity; loads and the cache clear are serialised.
    std::string loaded_fit_path_;
    std::mutex fit_load_mutex_;
    // The update notice, the notifier and the weather workflow; cut off before the rest goes.
    EffectBackground background_;

    // The frames drawn last, per render size and depth, so that the next frame redraws only
    // what changed.
    GaugeLayerCache layers_;
};

} // namespace vtc::internal
