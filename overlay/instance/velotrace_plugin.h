#pragma once

// One instance of the combined overlay effect. Built, edited and destroyed on the host's UI
// thread; rendered on any number of host threads at once without an instance lock: render
// threads read the session and weather slots only through atomic shared-pointer loads, and the
// UI thread replaces them with atomic stores.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "effect_services/effect_background.h"
#include "model/weather_record.h"
#include "ofx/support.h"
#include "overlay/instance/fit_workflow.h"
#include "overlay/layout/layout_fields.h"
#include "overlay/layout/layout_preset.h"
#include "overlay/layout/portable_layout.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/render_road/gauge_render_item.h"
#include "plugin_services/host_sync_notifier.h"
#include "render/gauge_frame.h"
#include "session/project_data_store.h"
#include "session/session_data.h"

namespace vtc::internal {

class VelotracePlugin;

inline constexpr int kPortableSnapshotChunks = kPortableLayoutChunkCount;
using PortableChunks = PortableLayoutChunks;

// The overlay's weather state is the one every effect shares.
using CompositeWeatherAsyncState = EffectWeatherState;

class VelotracePlugin : public OFX::ImageEffect {
public:
    explicit VelotracePlugin(OfxImageEffectHandle handle);
    ~VelotracePlugin() override;

    void syncPrivateData() override;
    void render(const OFX::RenderArguments& args) override;
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args,
                               OfxRectD& rod) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override;
    void beginEdit() override;
    void purgeCaches() override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) override;

    // Asks the host to call syncPrivateData soon; never throws.
    bool request_host_param_sync() noexcept;
    void update_clock_offset_enablement();
    void save_project_data();
    void migrate_legacy_activity_time();
    // The activity time at the clip start, in seconds, at most seven days.
    double activity_clip_start_seconds(double time) const;

    // Layout capture and apply.
    void capture_layout_preset(LayoutPreset& preset, double time) const;
    bool apply_layout_preset(const LayoutPreset& preset, const LayoutPreset& current,
                             std::string& message, bool only_changed);
    void update_altitude_color_enablement() noexcept;
    bool apply_layout_preset_over_current(const LayoutPreset& preset, std::string& message,
                                          bool only_changed);

    // The portable layout copy in the project.
    void write_portable_layout_snapshot(double time);
    void restore_portable_layout();
    void write_portable_layout_params(const PortableChunks& chunks);
    bool portable_layout_would_overflow(const LayoutPreset& current, const LayoutPreset& restored,
                                        bool selection) const;
    void request_host_param_sync_once();
    void set_layout_status(const std::string& text);
    void set_layout_embedding_status(bool overflow);

    // FIT load and status.
    void load_fit_and_update_status(bool force, bool write_status);
    void select_gauges_automatically(const SessionData& session);
    void note_existing_gauge_selection();
    void report_fit_status(const std::string& text, bool bump);
    void update_fit_embedding_hint();
    void show_relink_button(const std::string& label, const std::string& hint);

    // Parameter changes.
    bool fit_path_has_loaded_session(const std::string& path) const;
    bool weather_gauge_enabled(std::optional<double> time) const;
    void refresh_weather_if_enabled_changed(bool was_enabled, double time);
    void update_inspector_gauge_visibility();
    void note_layout_param_change(OFX::InstanceChangeReason reason, const std::string& key);

    // The weather workflow and the editing tip.
    void refresh_weather(bool refresh_requested, std::optional<double> time, bool write_status);
    std::uint64_t cancel_weather_subscription();
    void apply_pending_weather_update();
    void show_editing_tip();

    // Render threads and the save: the fetched records when a fetch brought any, else the
    // project's.
    WeatherRecords weather_records_for_render() const;

private:
    // The steps of the render action; RenderFrame lives with them in overlay_render.cpp.
    struct RenderFrame;
    void sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const;
    void add_gauge_items(double time, RenderFrame& frame) const;
    void add_kind_source(double time, GaugeRenderItem& item, RenderFrame& frame) const;
    void draw_bands(const OFX::RenderArguments& args, OFX::Image& image, PixelDepth depth,
                    RenderFrame& frame);

    // What the dispatcher does after a key's workflow: the tail (layout bookkeeping, project
    // data), the tail and a flip of "layout.revision", or nothing more.
    enum class Tail { run, run_and_flip_revision, skip };

    // The workflows of the parameter-change dispatcher, one per group of keys.
    static std::size_t weather_gauge_index();
    Tail handle_key(OFX::InstanceChangeReason reason, double time, const std::string& key);
    std::optional<std::size_t> gauge_enabled_row(const std::string& key) const;
    OFX::StringParam* gauge_text_param(const std::string& key) const;
    void switch_automatic_selection(double time);
    void import_activity_workflow(double time);
    void choose_fit_workflow(double time);
    void fit_path_workflow(OFX::InstanceChangeReason reason, double time, bool reload);
    void api_key_workflow(double time);
    void clear_cache_workflow();
    void scene_workflow(double time, int scene);
    void save_layout_workflow(double time);
    Tail load_layout_workflow(double time, bool reset);
    void set_default_layout_workflow(double time);
    void gauge_switch_workflow(double time, const std::string& key);
    void show_fit_help_after_load();
    void layout_failure(const std::string& reason);
    void flip_layout_revision();
    WeatherTargets weather_targets();

    void fetch_handles();
    void show_inspector_gauge();
    void seed_openweather_key();
    void build_layout_fields();
    FitWorkflow fit_workflow();

    // The output clip and the FIT path.
    OFX::Clip* output_clip_ = nullptr;
    OFX::StringParam* fit_path_ = nullptr;
    // The project-data store; its accessors reach the hidden chunk parameters.
    std::unique_ptr<ProjectDataStore> project_data_;
    // Status, revision and layout handles.
    OFX::StringParam* data_status_ = nullptr;
    OFX::PushButtonParam* relink_fit_ = nullptr;
    OFX::IntParam* data_revision_ = nullptr;
    OFX::StringParam* layout_status_ = nullptr;
    OFX::IntParam* layout_revision_ = nullptr;
    // The portable layout chunks.
    std::array<OFX::StringParam*, kPortableSnapshotChunks> snapshot_params_{};
    // Gauge selection, weather status, time alignment and global style handles.
    OFX::ChoiceParam* inspector_gauge_ = nullptr;
    OFX::BooleanParam* auto_gauge_selection_ = nullptr;
    OFX::StringParam* weather_status_ = nullptr;
    OFX::IntParam* weather_revision_ = nullptr;
    OFX::DoubleParam* host_time_ = nullptr;
    OFX::DoubleParam* activity_time_ = nullptr;
    std::array<OFX::IntParam*, 4> activity_start_{}; // hours, minutes, seconds, milliseconds
    OFX::IntParam* activity_offset_ms_ = nullptr;
    OFX::IntParam* fit_clock_offset_ms_ = nullptr;
    OFX::ChoiceParam* clock_time_zone_ = nullptr;
    OFX::IntParam* clock_utc_offset_minutes_ = nullptr;
    OFX::DoubleParam* trim_start_ = nullptr;
    OFX::DoubleParam* trim_end_ = nullptr;
    OFX::DoubleParam* global_opacity_ = nullptr;
    OFX::ChoiceParam* units_ = nullptr;
    OFX::ChoiceParam* label_language_ = nullptr;
    // One record per catalogue row.
    std::array<GaugeParamHandles, kGaugeCatalogueSize> gauges_{};

    // The loaded activity and the project's weather records; render threads read them with
    // atomic loads only.
    std::shared_ptr<const SessionData> session_;
    WeatherRecords project_weather_;
    // The path of the loaded activity; loads are serialised.
    std::string loaded_fit_path_;
    std::mutex fit_load_mutex_;
    // The update notice, the notifier and the weather workflow; cut off before the rest goes.
    EffectBackground background_;
    // The layout machinery.
    bool applying_layout_ = false;
    bool has_portable_layout_ = false;
    bool layout_overflow_ = false;
    bool embedding_status_pending_ = false;
    bool snapshot_failed_ = false;
    std::map<std::string, std::string> snapshot_strings_;
    bool layout_dirty_ = false;

    std::vector<LayoutField> layout_fields_;

    // The frames drawn last, per render size and depth, so that the next frame redraws only
    // what changed.
    GaugeLayerCache layers_;
};

} // namespace vtc::internal
