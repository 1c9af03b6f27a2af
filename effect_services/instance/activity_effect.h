#pragma once

// What an instance of the overlay and an instance of a gauge effect hold and do alike: the output
// clip and the FIT path, the project-data store, the loaded activity and the project's weather,
// the background work (update notice, notifier, weather workflow) and the layers of its frames;
// the FIT, import, choose, API-key and cache-clear workflows with their status texts; saving the
// project data; the clip preferences; the first steps of a parameter change and the keys both
// effects turn into those workflows; and the render road, from the frame's place in the activity
// to the bands drawn on the host's threads. Each effect adds what is its own: its describe, the
// order of its construction, the rest of its parameter-change dispatcher, the gauges a frame holds
// and how a frame is placed in the activity (and the overlay its layouts and scenes).
//
// Built, edited and destroyed on the host's UI thread; rendered on any number of host threads at
// once without an instance lock: render threads read the session and weather slots only through
// atomic shared-pointer loads, and the UI thread replaces them with atomic stores.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "effect_services/instance/effect_background.h"
#include "effect_services/params/base/param_names.h"
#include "effect_services/params/groups/altitude_params.h"
#include "effect_services/render_road/render_road.h"
#include "effect_services/weather/effect_weather.h"
#include "ofx/support.h"
#include "render/frame/gauge_frame.h"
#include "render/records/gauge_records.h"
#include "session/project_data_store.h"
#include "session/session_data.h"

namespace vtc {

// What sets an effect apart at the core.
struct ActivityEffectSettings {
    EffectForm form = EffectForm::overlay;
    // The gauge kind a render failure names: the gauge effect's kind, -1 for the overlay.
    std::int32_t report_kind = -1;
};

// How an effect places a frame in its activity beyond the activity start, at the frame's time:
// the overlay's host sync time and trims; nothing for a gauge effect.
struct ActivityPlacement {
    double host_time = 0.0;
    double trim_start = 0.0;
    double trim_end = 0.0;
};

// The latest activity time a clip may start at: seven days.
inline constexpr double kMaxActivityStartSeconds = 604800.0;

// The most gauges one frame draws: the overlay's whole catalogue.
inline constexpr std::size_t kMaxFrameGauges = 26;

// The gauges of one frame in draw order, as the effect reads them from its parameters: kind,
// placement and style. The core adds what each kind reads besides the frame's sample.
struct FrameGauges {
    std::array<GaugeRenderItem, kMaxFrameGauges> items{};
    std::size_t count = 0;

    GaugeRenderItem& add() { return items[count++]; }
};

class ActivityEffect : public OFX::ImageEffect {
public:
    ~ActivityEffect() override;
    ActivityEffect(const ActivityEffect&) = delete;
    ActivityEffect& operator=(const ActivityEffect&) = delete;

    void syncPrivateData() override;
    void render(const OFX::RenderArguments& args) override;
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args,
                               OfxRectD& rod) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override;
    void beginEdit() override;
    void purgeCaches() override;

    // Saves the weather records in use and the FIT copy into the project's hidden parameters;
    // nothing before the project-data store exists.
    void save_project_data();
    // Asks the host to call syncPrivateData soon; never throws.
    bool request_host_param_sync() noexcept;
    // The activity time at the clip start, in seconds, at most seven days (the activity offset
    // not included).
    double activity_clip_start_seconds(double time) const;
    // The custom UTC offset is editable only with the fixed-offset zone; nothing without clock
    // parameters.
    void update_clock_offset_enablement();

    // FIT load and status. The load restores the project's copy first; an empty path forgets
    // the activity.
    void load_fit_and_update_status(bool force, bool write_status);
    // Sets (or, for an empty text, clears) the host's warning "fit.load_failed"; with bump,
    // counts "data.revision" up, wrapping to 0 after INT_MAX.
    void report_fit_status(const std::string& text, bool bump);
    // The path's hint says whether the project carries the FIT data; an embedding problem shows
    // the relink button.
    void update_fit_embedding_hint();
    void show_relink_button(const std::string& label, const std::string& hint);
    // Whether the path is the loaded one and a session is there.
    bool fit_path_has_loaded_session(const std::string& path) const;

    // The weather workflow (effect_services/weather/effect_weather.h). A refresh cancels the
    // running one and, when the effect's weather gauge is on at the time (or now), looks for the
    // project's records, the memory cache, else starts a fetch; nothing without a weather gauge.
    void refresh_weather(bool refresh_requested, std::optional<double> time, bool write_status);
    std::uint64_t cancel_weather_subscription();
    // Applies the weather answer queued for this instance, if any.
    void apply_pending_weather_update();
    // The records frames draw and the project saves: the fetched ones when a fetch brought any,
    // else the project's. Any thread.
    WeatherRecords weather_records() const;

protected:
    // The base effect, the output clip, the FIT path, the notifier and the weather workflow.
    ActivityEffect(OfxImageEffectHandle handle, const ActivityEffectSettings& settings);

    // Construction steps; each effect takes them in its own order.
    // "data.status", "data.relink_fit", "data.revision".
    void fetch_fit_status_handles();
    // The weather gauge's OpenWeather key, status and revision.
    void fetch_weather_handles();
    // The activity clip start's hours, minutes, seconds and milliseconds, then the offset.
    void fetch_activity_start_handles();
    // The FIT clock offset, the clock zone and the custom UTC offset.
    void fetch_clock_handles();
    // An empty OpenWeather key parameter takes the key stored for the user, if any.
    void seed_openweather_key();
    void create_project_data_store();
    void ensure_update_notice();
    // Cuts every path by which background work could reach the instance; idempotent.
    void cut_off_background() noexcept;

    // The steps of both parameter-change dispatchers. `time` is the change's time where the
    // effect reads its parameters at it.
    // The first steps: the data revision and the embedded data need nothing; an altitude colour
    // switch updates its colour's enablement, the clock zone the custom offset's; the desktop
    // buttons run their actions (answer_desktop_buttons); a weather subscription of a gauge that
    // is off at the time ends; the queued weather answer is applied. False when the change needs
    // nothing more.
    bool open_param_change(const std::string& key, bool user, std::optional<double> time);
    // The FIT help, import, choose, relink, path and reload keys, the weather key and refresh,
    // and the cache clear, each to its workflow. True when the key was one of them.
    bool run_core_workflow(const std::string& key, OFX::InstanceChangeReason reason,
                           std::optional<double> time);
    // A user edit starts the day's update check when a notice is bound; the manager and
    // diagnostics buttons run their actions. True when the key was one of those buttons.
    bool answer_desktop_buttons(const std::string& key, bool user);
    // Each loads the activity, refreshes the weather and, once the activity is loaded, shows the
    // editing tip and the timeline help (the import only the tip).
    void import_activity_workflow(std::optional<double> time);
    void choose_fit_workflow(std::optional<double> time);
    void fit_path_workflow(OFX::InstanceChangeReason reason, std::optional<double> time,
                           bool reload);
    // Stores the edited key for the user and refreshes the weather, or shows why it could not.
    void api_key_workflow(std::optional<double> time);
    void clear_cache_workflow();

    // What the effects tell the core.
    // A new activity was loaded (under the FIT-load mutex, before the status is written).
    virtual void on_session_loaded(const SessionData& session);
    // Whether the effect's weather gauge is on at the time, or now.
    virtual bool weather_gauge_on(std::optional<double> time) const;
    // The tip after a FIT file was chosen; the gauge effects show none.
    virtual void show_editing_tip();
    // The altitude gauge's text handles, whose colours follow their switches; null without an
    // altitude gauge.
    virtual const AltitudeTextParams* altitude_texts() const;
    virtual ActivityPlacement placement(double time) const;
    // The frame's gauges at the render time; render threads.
    virtual void add_frame_gauges(double time, FrameGauges& gauges) const = 0;

    // The loaded activity (an atomic load: the UI thread replaces it).
    std::shared_ptr<const SessionData> session() const;
    bool weather_subscribed() const noexcept;
    const std::array<OFX::IntParam*, 4>& activity_start_params() const noexcept {
        return activity_start_;
    }

private:
    struct RenderFrame;
    void sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const;
    FrameSources frame_sources(double time, const RenderFrame& frame) const;
    void draw_bands(const OFX::RenderArguments& args, OFX::Image& image, PixelDepth depth,
                    RenderFrame& frame);
    WeatherTargets weather_targets();
    // The effect's frame rate, else the output clip's.
    double frame_rate() const;
    // The weather for the new activity; with show_help, the editing tip and the timeline help
    // (shown once a process).
    void after_fit_load(std::optional<double> time, bool show_help);

    const ActivityEffectSettings settings_;
    // The output clip and the FIT path.
    OFX::Clip* output_clip_ = nullptr;
    OFX::StringParam* fit_path_ = nullptr;
    // The project-data store; its accessors reach the hidden chunk parameters.
    std::unique_ptr<ProjectDataStore> project_data_;
    // The FIT status line, its relink button and the revision that makes the host notice.
    OFX::StringParam* data_status_ = nullptr;
    OFX::PushButtonParam* relink_fit_ = nullptr;
    OFX::IntParam* data_revision_ = nullptr;
    // Time alignment: hours, minutes, seconds, milliseconds, and the offset.
    std::array<OFX::IntParam*, 4> activity_start_{};
    OFX::IntParam* activity_offset_ms_ = nullptr;
    // Clock calibration; null for an effect without a clock gauge.
    OFX::IntParam* fit_clock_offset_ms_ = nullptr;
    OFX::ChoiceParam* clock_time_zone_ = nullptr;
    OFX::IntParam* clock_utc_offset_minutes_ = nullptr;
    // The weather gauge's service parameters; null for an effect without a weather gauge.
    struct WeatherHandles {
        OFX::StringParam* status = nullptr;
        OFX::IntParam* revision = nullptr;
        OFX::StringParam* api_key = nullptr;
    } weather_;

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

} // namespace vtc
