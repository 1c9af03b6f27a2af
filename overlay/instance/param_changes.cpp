// The overlay's parameter-change dispatcher: one handler on the host's UI thread turns buttons
// into workflows, keeps dependent parameters consistent and ends every handled change with the
// layout bookkeeping and the project-data save.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "effect_services/host/desktop_actions.h"
#include "i18n/ui_language.h"
#include "overlay/instance/flag_restore.h"
#include "overlay/instance/overlay_effect.h"
#include "overlay/layout/scene_layout.h"
#include "overlay/params/param_names.h"
#include "plugin_services/dialogs.h"
#include "session/project_data_store.h"

namespace vtc {

namespace internal {

namespace {

// The message id shared by every layout error sent to the host.
constexpr const char* kLayoutErrorMessage = "layout.error";
constexpr std::string_view kLayoutFailed = "Layout operation failed.";
constexpr std::string_view kDefaultUnavailable = "Default location unavailable.";
// Must equal the text load_layout_preset_file reports for a file it cannot open, or the friendlier
// reset message never replaces it.
constexpr std::string_view kPresetUnopened = "Layout preset could not be opened.";

// The scene buttons in scene order (race, training, portrait).
constexpr std::array<const char*, 3> kSceneKeys{kParamSceneRace, kParamSceneTraining,
                                                kParamScenePortrait};

// The weather gauge's keys that are no part of the layout.
constexpr std::array<const char*, 4> kWeatherServiceSuffixes{
    kGaugeParamOpenWeatherApiKey, kGaugeParamWeatherRefresh, kGaugeParamWeatherStatus,
    kGaugeParamWeatherRevision};

// substr clamps at the end, so a text shorter than the prefix compares unequal, and an empty
// prefix matches any text.
bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

// Translates into the UI language of the moment of the call, so the status texts follow a language
// change.
std::string tr(std::string_view english) {
    return std::string(translate(current_ui_language(), english));
}

// An undo group around the effect's own writes; a host that cannot open one gets the writes
// without it.
class EditBlock {
public:
    // open_ is set only after beginEditBlock succeeds, so the destructor ends only a group that
    // was actually begun. Only Suite errors are swallowed; any other exception propagates.
    EditBlock(OFX::ImageEffect& effect, const std::string& name) : effect_(effect) {
        try {
            effect_.beginEditBlock(name);
            open_ = true;
        } catch (const OFX::Exception::Suite&) {
        }
    }
    ~EditBlock() {
        if (open_) {
            try {
                effect_.endEditBlock();
            } catch (...) {
                // The host closes its own groups; nothing may leave a destructor.
            }
        }
    }
    // Not copyable, so one undo group cannot be ended twice.
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;

private:
    OFX::ImageEffect& effect_;
    bool open_ = false;
};

} // namespace

// A catalogue without a weather row falls back to row 0, so callers can always index gauges_ with
// the result.
std::size_t OverlayEffect::weather_gauge_index() {
    const int row = catalogue_row(kGaugeWeather);
    return row < 0 ? 0 : static_cast<std::size_t>(row);
}

// Order matters here. The plug-in's own bookkeeping keys are dropped first, the inspector choice
// only changes visibility, open_param_change can stop everything, and only then does handle_key
// run. Its Tail decides whether the layout bookkeeping and the project-data save follow, and
// whether the revision flips.
void OverlayEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) {
    const OFX::InstanceChangeReason reason = args.reason;
    const double time = args.time;
    // The plug-in's own bookkeeping parameters.
    if (starts_with(key, kParamPortableSnapshot) || key == kParamLayoutStatus ||
        key == kParamLayoutRevision) {
        // The tail itself writes these keys, so handling them would run the tail again for every
        // write.
        return;
    }
    // Inspector choice changes only which group is visible; nothing is saved or noted.
    if (key == kParamInspectorGauge) {
        update_inspector_gauge_visibility();
        return;
    }
    if (!open_param_change(key, reason == OFX::eChangeUserEdit, time)) {
        return;
    }
    const Tail tail = handle_key(reason, time, key);
    if (tail == Tail::skip) {
        return;
    }
    // Bookkeeping runs before the save, and the revision flip comes last, after the project data
    // reflects the loaded layout.
    note_layout_param_change(reason, key);
    save_project_data();
    if (tail == Tail::run_and_flip_revision) {
        flip_layout_revision();
    }
}

// Core workflows claim their keys first. Every other key falls through to Tail::run, except the
// layout load and reset, whose workflow decides its own tail.
OverlayEffect::Tail OverlayEffect::handle_key(OFX::InstanceChangeReason reason, double time,
                                              const std::string& key) {
    if (run_core_workflow(key, reason, time)) {
        return Tail::run;
    }
    const bool user = reason == OFX::eChangeUserEdit;
    if (key == kParamAutoGaugeSelection) {
        // Only a user toggle switches the selection mode; a change from a layout apply or the
        // plug-in's own setValue does not.
        if (user) {
            switch_automatic_selection(time);
        }
    } else if (std::find(kParamActivityStartParts.begin(), kParamActivityStartParts.end(), key) !=
               kParamActivityStartParts.end()) {
        // Runs for any change reason, so the seconds value always follows the four start parts.
        // For example, parts 0, 1, 30, 0 give 90 s.
        activity_time_->setValue(activity_clip_start_seconds(time));
    } else if (const auto scene = std::find(kSceneKeys.begin(), kSceneKeys.end(), key);
               scene != kSceneKeys.end()) {
        // The scene number is the key's position in kSceneKeys: race 0, training 1, portrait 2.
        scene_workflow(time, static_cast<int>(scene - kSceneKeys.begin()));
    } else if (key == kParamLayoutSave) {
        save_layout_workflow(time);
    } else if (key == kParamLayoutLoad || key == kParamLayoutResetDefault) {
        return load_layout_workflow(time, key == kParamLayoutResetDefault);
    } else if (key == kParamLayoutSetDefault) {
        set_default_layout_workflow(time);
    } else if (user && gauge_enabled_row(key)) {
        gauge_switch_workflow(time, key);
    }
    return Tail::run;
}

// Rejects keys without the gauge prefix cheaply, then compares the key against each row's
// generated enabled-name; the first match wins.
std::optional<std::size_t> OverlayEffect::gauge_enabled_row(const std::string& key) const {
    if (!starts_with(key, kGaugeParamPrefix)) {
        return std::nullopt;
    }
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        if (key == gauge_param_name(static_cast<int>(row), kGaugeParamEnabled)) {
            return row;
        }
    }
    return std::nullopt;
}

// With a time, the value at that time is read; without one, the parameter's plain value is read.
bool OverlayEffect::weather_gauge_enabled(std::optional<double> time) const {
    const OFX::BooleanParam* enabled = gauges_[weather_gauge_index()].enabled;
    return time ? enabled->getValueAtTime(*time) : enabled->getValue();
}

// was_enabled must be captured before the change. The weather is refreshed only when the enabled
// state actually flipped.
void OverlayEffect::refresh_weather_if_enabled_changed(bool was_enabled, double time) {
    if (weather_gauge_enabled(time) != was_enabled) {
        refresh_weather(false, time, true);
    }
}

// Hides every group except the chosen row; with no row chosen, every group is hidden. setIsSecret
// is called only where the state differs.
void OverlayEffect::update_inspector_gauge_visibility() {
    const std::optional<int> chosen = inspector_menu_row(inspector_gauge_->getValue());
    for (std::size_t row = 0; row < gauges_.size(); ++row) {
        OFX::GroupParam* group = gauges_[row].group;
        const bool hidden = !chosen || static_cast<std::size_t>(*chosen) != row;
        if (group->getIsSecret() != hidden) {
            group->setIsSecret(hidden);
        }
    }
}

// Turning automatic selection on without a loaded session selects nothing and only requests the
// parameter sync.
void OverlayEffect::switch_automatic_selection(double time) {
    const bool was = weather_gauge_enabled(time);
    const std::shared_ptr<const SessionData> session = this->session();
    const bool automatic = auto_gauge_selection_->getValue();
    if (automatic && session) {
        select_gauges_automatically(*session);
    } else if (!automatic && !layout_overflow_) {
        // Skipped while a layout overflow is shown, so the overflow message keeps the status line.
        layout_status_->setValue(tr("Manual Gauge selection active."));
    }
    request_host_param_sync_once();
    refresh_weather_if_enabled_changed(was, time);
}

void OverlayEffect::scene_workflow(double time, int scene) {
    const bool was = weather_gauge_enabled(time);
    const std::shared_ptr<const SessionData> session = this->session();
    // A missing session counts as no cadence field; the cadence bit of available_fields picks the
    // scene variant.
    const bool cycling =
        session && (session->available_fields & (std::uint64_t{1} << VTC_FIELD_CYCLING_CADENCE));
    LayoutPreset captured;
    capture_layout_preset(captured, time);
    // The scene is built from a capture of the current layout, so fields the scene leaves alone
    // keep their values.
    const LayoutPreset preset = apply_scene_layout(std::move(captured), scene, cycling);
    std::string error;
    bool ok = false;
    {
        EditBlock block(*this, tr("Apply Scene Layout"));
        // Applied with only_changed set, unlike a loaded layout. On success automatic selection is
        // switched off, so it cannot replace the scene's gauge choice.
        ok = apply_layout_preset_over_current(preset, error, true);
        if (ok) {
            auto_gauge_selection_->setValue(false);
            set_layout_status(
                tr("Scene applied. Existing keyframes are retained. Save Layout to reuse it."));
            request_host_param_sync_once();
        }
    }
    // Runs after the block has closed, outside the undo group; the failure status is set last so
    // it stays on the status line.
    refresh_weather_if_enabled_changed(was, time);
    if (!ok) {
        set_layout_status(tr(kLayoutFailed));
    }
}

// The status line and the host error message carry the same text, prefixed with a translated
// "Error: ".
void OverlayEffect::layout_failure(const std::string& reason) {
    const UiLanguage language = current_ui_language();
    const std::string text = tr("Error: ") + translate_or_fallback(language, reason, kLayoutFailed);
    set_layout_status(text);
    send_effect_message(*this, OFX::Message::eMessageError, kLayoutErrorMessage, text);
}

// A cancelled save dialog returns silently and leaves the status as it was.
void OverlayEffect::save_layout_workflow(double time) {
    const std::optional<std::string> path = choose_layout_file_to_save();
    if (!path) {
        return;
    }
    LayoutPreset preset;
    capture_layout_preset(preset, time);
    std::string error;
    if (save_layout_preset_file(*path, preset, error)) {
        set_layout_status(tr("Layout saved."));
    } else {
        layout_failure(error);
    }
}

// A declined reset returns Tail::skip, so nothing is noted or saved. A cancelled load dialog stays
// silent, but its tail still runs.
OverlayEffect::Tail OverlayEffect::load_layout_workflow(double time, bool reset) {
    std::optional<std::string> path;
    if (reset) {
        if (!confirm_reset_default_layout()) {
            return Tail::skip;
        }
        path = default_layout_preset_path();
    } else {
        path = choose_layout_file_to_load();
    }
    if (!path) {
        if (reset) {
            send_effect_message(*this, OFX::Message::eMessageError, kLayoutErrorMessage,
                                tr(kDefaultUnavailable));
        }
        return Tail::run;
    }
    const bool was = weather_gauge_enabled(time);
    LayoutPreset preset;
    std::string error;
    const bool read = load_layout_preset_file(*path, preset, error);
    // The replacement applies only to a reset whose default file could not be opened; any other
    // read error is reported as it came.
    if (reset && !read && error == kPresetUnopened) {
        error = "No saved default layout is available. Save the current layout as default first.";
    }
    bool ok = false;
    {
        // applying_layout_ is set for this block, so note_layout_param_change ignores the changes
        // the apply itself raises.
        FlagRestore applying(applying_layout_, true);
        EditBlock block(*this, tr(reset ? kParamLayoutResetDefaultLabel : kParamLayoutLoadLabel));
        // A failed read leaves ok false, so the read error goes to layout_failure below.
        if (read) {
            ok = apply_layout_preset_over_current(preset, error, false);
            if (ok) {
                auto_gauge_selection_->setValue(false);
            }
        }
    }
    refresh_weather_if_enabled_changed(was, time);
    if (!ok) {
        layout_failure(error);
        return Tail::run;
    }
    request_host_param_sync_once();
    // Written at time 0 like every other snapshot, after the apply, so the portable copy holds the
    // loaded layout.
    write_portable_layout_snapshot(0.0);
    set_layout_status(tr(reset ? "Saved default layout restored." : "Layout loaded."));
    // Only a successful load or reset flips the revision.
    return Tail::run_and_flip_revision;
}

// Writes the current layout to the default file. A missing path leaves error empty, which becomes
// kDefaultUnavailable; a save failure reports the saver's own error.
void OverlayEffect::set_default_layout_workflow(double time) {
    const std::optional<std::string> path = default_layout_preset_path();
    std::string error;
    bool ok = false;
    if (path) {
        LayoutPreset preset;
        capture_layout_preset(preset, time);
        ok = save_layout_preset_file(*path, preset, error);
    }
    if (!ok) {
        layout_failure(error.empty() ? std::string(kDefaultUnavailable) : error);
        return;
    }
    auto_gauge_selection_->setValue(false);
    set_layout_status(tr("Default saved. Restart Resolve to use it for new overlays."));
    request_host_param_sync_once();
}

// Any user gauge toggle ends automatic selection. The weather gauge's own toggle always refreshes
// the weather, because its enabled state has just changed.
void OverlayEffect::gauge_switch_workflow(double time, const std::string& key) {
    auto_gauge_selection_->setValue(false);
    if (!layout_overflow_) {
        layout_status_->setValue(tr("Manual Gauge selection active."));
    }
    if (key == gauge_param_name(static_cast<int>(weather_gauge_index()), kGaugeParamEnabled)) {
        refresh_weather(false, time, true);
    }
}

// Alternates between 0 and 1; any nonzero value becomes 0.
void OverlayEffect::flip_layout_revision() {
    layout_revision_->setValue(layout_revision_->getValue() == 0 ? 1 : 0);
}

// Searches every row's layout text parameters by generated name; returns nullptr when the key is
// not one of them.
OFX::StringParam* OverlayEffect::gauge_text_param(const std::string& key) const {
    for (std::size_t row = 0; row < gauges_.size(); ++row) {
        for (const auto& [suffix, param] : gauges_[row].layout_texts()) {
            if (key == gauge_param_name(static_cast<int>(row), suffix)) {
                return param;
            }
        }
    }
    return nullptr;
}

// Skipped while a layout is being applied and for time changes. Weather service keys are excluded,
// so a weather status or revision write never triggers a snapshot.
void OverlayEffect::note_layout_param_change(OFX::InstanceChangeReason reason,
                                             const std::string& key) {
    if (applying_layout_ || reason == OFX::eChangeTime) {
        return;
    }
    const bool user = reason == OFX::eChangeUserEdit;
    const int weather = static_cast<int>(weather_gauge_index());
    const bool service_key =
        std::any_of(kWeatherServiceSuffixes.begin(), kWeatherServiceSuffixes.end(),
                    [&](const char* suffix) { return key == gauge_param_name(weather, suffix); });
    if (starts_with(key, kGaugeParamPrefix) && !service_key) {
        if (OFX::StringParam* text = gauge_text_param(key)) {
            const std::string value = text->getValueAtTime(0.0);
            const auto known = snapshot_strings_.find(key);
            // The snapshot is rewritten for a text it does not know yet, for a changed text, and
            // after any failed write; an unchanged text only flushes a pending embedding status.
            if (known == snapshot_strings_.end() || known->second != value || snapshot_failed_) {
                request_host_param_sync_once();
                write_portable_layout_snapshot(0.0);
            } else if (embedding_status_pending_) {
                set_layout_embedding_status(layout_overflow_);
            }
        } else if (user) {
            request_host_param_sync_once();
        }
        return;
    }
    // The global style keys request a sync on user edits; every other key needs no bookkeeping.
    if (user && (key == kParamOpacity || key == kParamUnits || key == kParamLabelLanguage)) {
        request_host_param_sync_once();
    }
}

} // namespace internal

} // namespace vtc
