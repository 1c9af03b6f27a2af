#pragma once

// One instance of the combined overlay effect: the effect core (effect_services/instance/
// activity_effect.h) with the overlay's 26 gauge rows, its global parameters, layouts, scenes and
// portable layout copy, its automatic gauge selection and its own parameter-change dispatcher.
// Built, edited and destroyed on the host's UI thread; rendered on any number of host threads at
// once without an instance lock.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "effect_services/instance/activity_effect.h"
#include "ofx/support.h"
#include "overlay/layout/layout_fields.h"
#include "overlay/layout/layout_preset.h"
#include "overlay/layout/portable_layout.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/render_road/gauge_render_item.h"
#include "session/session_data.h"

namespace vtc::internal {

inline constexpr int kPortableSnapshotChunks = kPortableLayoutChunkCount;
using PortableChunks = PortableLayoutChunks;

class OverlayEffect : public ActivityEffect {
public:
    explicit OverlayEffect(OfxImageEffectHandle handle);
    ~OverlayEffect() override;

    void syncPrivateData() override;
    void beginEdit() override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) override;

    void migrate_legacy_activity_time();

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

    // The automatic gauge selection after a FIT load.
    void select_gauges_automatically(const SessionData& session);
    std::array<RenderRect, kGaugeCatalogueSize> selection_boxes(const SessionData& session) const;
    void note_existing_gauge_selection();

    // Parameter changes.
    bool weather_gauge_enabled(std::optional<double> time) const;
    void refresh_weather_if_enabled_changed(bool was_enabled, double time);
    void update_inspector_gauge_visibility();
    void note_layout_param_change(OFX::InstanceChangeReason reason, const std::string& key);

protected:
    void on_session_loaded(const SessionData& session) override;
    bool weather_gauge_on(std::optional<double> time) const override;
    void show_editing_tip() override;
    const AltitudeTextParams* altitude_texts() const override;
    ActivityPlacement placement(double time) const override;
    void add_frame_gauges(double time, FrameGauges& gauges) const override;

private:
    // What the dispatcher does after a key's workflow: the tail (layout bookkeeping, project
    // data), the tail and a flip of "layout.revision", or nothing more.
    enum class Tail { run, run_and_flip_revision, skip };

    // The workflows of the parameter-change dispatcher, one per group of keys.
    static std::size_t weather_gauge_index();
    Tail handle_key(OFX::InstanceChangeReason reason, double time, const std::string& key);
    std::optional<std::size_t> gauge_enabled_row(const std::string& key) const;
    OFX::StringParam* gauge_text_param(const std::string& key) const;
    void switch_automatic_selection(double time);
    void scene_workflow(double time, int scene);
    void save_layout_workflow(double time);
    Tail load_layout_workflow(double time, bool reset);
    void set_default_layout_workflow(double time);
    void gauge_switch_workflow(double time, const std::string& key);
    void layout_failure(const std::string& reason);
    void flip_layout_revision();

    void fetch_handles();
    void show_inspector_gauge();
    void build_layout_fields();

    // Layout handles.
    OFX::StringParam* layout_status_ = nullptr;
    OFX::IntParam* layout_revision_ = nullptr;
    // The portable layout chunks.
    std::array<OFX::StringParam*, kPortableSnapshotChunks> snapshot_params_{};
    // Gauge selection, time alignment and global style handles.
    OFX::ChoiceParam* inspector_gauge_ = nullptr;
    OFX::BooleanParam* auto_gauge_selection_ = nullptr;
    OFX::DoubleParam* host_time_ = nullptr;
    OFX::DoubleParam* activity_time_ = nullptr;
    OFX::DoubleParam* trim_start_ = nullptr;
    OFX::DoubleParam* trim_end_ = nullptr;
    OFX::DoubleParam* global_opacity_ = nullptr;
    OFX::ChoiceParam* units_ = nullptr;
    OFX::ChoiceParam* label_language_ = nullptr;
    // One record per catalogue row.
    std::array<GaugeParamHandles, kGaugeCatalogueSize> gauges_{};

    // The layout machinery.
    bool applying_layout_ = false;
    bool has_portable_layout_ = false;
    bool layout_overflow_ = false;
    bool embedding_status_pending_ = false;
    bool snapshot_failed_ = false;
    std::map<std::string, std::string> snapshot_strings_;
    bool layout_dirty_ = false;

    std::vector<LayoutField> layout_fields_;
};

} // namespace vtc::internal
