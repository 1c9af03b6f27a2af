#pragma once

// The overlay's own parameters by name, besides those it shares with the gauge effects
// (effect_services/params/base/param_names.h): every key, and the English label and hint of each
// global parameter, used by the describe code, the instance's fetches, the render item assembly and
// layout capture. Labels and hints are translation keys; they are translated where a parameter is
// declared.
//
// A gauge's parameter is "gauge." + its catalogue key + "." + one of the kGaugeParam suffixes
// (gauge_param_name builds it); its text-element settings add "settings." before the suffix.

#include <string>

#include "effect_services/params/base/param_names.h"

namespace vtc {

// Layout presets and scenes.
inline constexpr const char* kParamLayoutPresets = "layout.presets";
inline constexpr const char* kParamLayoutPresetsLabel = "Layout Presets";
inline constexpr const char* kParamSceneRace = "layout.scene_race";
inline constexpr const char* kParamSceneRaceLabel = "Race Story";
inline constexpr const char* kParamSceneTraining = "layout.scene_training";
inline constexpr const char* kParamSceneTrainingLabel = "Training Analysis";
inline constexpr const char* kParamScenePortrait = "layout.scene_portrait";
inline constexpr const char* kParamScenePortraitLabel = "Portrait";
inline constexpr const char* kParamSceneHint =
    "Apply a scene layout while keeping colors, text and existing keyframes. Choose FIT first: "
    "RPM cadence selects speed; otherwise pace.";
inline constexpr const char* kParamLayoutSave = "layout.save";
inline constexpr const char* kParamLayoutSaveLabel = "Save Layout...";
inline constexpr const char* kParamLayoutLoad = "layout.load";
inline constexpr const char* kParamLayoutLoadLabel = "Load Layout...";
inline constexpr const char* kParamLayoutSetDefault = "layout.set_default";
inline constexpr const char* kParamLayoutSetDefaultLabel = "Set Current as Default";
inline constexpr const char* kParamLayoutResetDefault = "layout.reset_default";
inline constexpr const char* kParamLayoutResetDefaultLabel = "Reset to Saved Default Layout";
inline constexpr const char* kParamLayoutResetDefaultHint =
    "Restore the layout last saved as default. FIT and time alignment are unchanged.";
inline constexpr const char* kParamLayoutStatus = "layout.status";
inline constexpr const char* kParamLayoutStatusLabel = "Layout Status";
inline constexpr const char* kParamLayoutRevision = "layout.revision";

// Gauge selection.
inline constexpr const char* kParamGaugeSelection = "layout.gauge_selection";
inline constexpr const char* kParamGaugeSelectionLabel = "Gauges";
inline constexpr const char* kParamAutoGaugeSelection = "layout.auto_gauge_selection";
inline constexpr const char* kParamAutoGaugeSelectionLabel = "Automatic Gauge Selection";
inline constexpr const char* kParamAutoGaugeSelectionHint =
    "Select gauges from available FIT fields. Changing any gauge switch returns to manual "
    "selection.";
inline constexpr const char* kParamInspectorGauge = "layout.inspector_gauge";
inline constexpr const char* kParamInspectorGaugeLabel = "Edit Gauge";
inline constexpr const char* kParamInspectorGaugeHint =
    "Choose a gauge, then use Show Gauge and the settings below. Selecting a gauge does not turn "
    "it on.";

// Overall display, and the hidden sync and style state.
inline constexpr const char* kParamGlobalGroup = "style.global_group";
inline constexpr const char* kParamGlobalGroupLabel = "Overall Display";
inline constexpr const char* kParamHostTime = "sync.host_time";
inline constexpr const char* kParamHostTimeLabel = "Host Sync Time";
inline constexpr const char* kParamActivityTime = "sync.activity_time";
inline constexpr const char* kParamActivityTimeLabel = "FIT Sync Time";
inline constexpr const char* kParamTrimStart = "sync.trim_start";
inline constexpr const char* kParamTrimStartLabel = "Trim Start";
inline constexpr const char* kParamTrimEnd = "sync.trim_end";
inline constexpr const char* kParamTrimEndLabel = "Trim End";
inline constexpr const char* kParamLayoutPreset = "layout.preset";
inline constexpr const char* kParamLayoutPresetLabel = "Layout";
inline constexpr const char* kParamLayoutPosition = "layout.position";
inline constexpr const char* kParamLayoutScale = "layout.scale";
inline constexpr const char* kParamOpacity = "style.opacity";
inline constexpr const char* kParamOpacityLabel = "Global Opacity";
inline constexpr const char* kParamPanelOpacity = "style.panel_opacity";
inline constexpr const char* kParamUnits = "style.units";
inline constexpr const char* kParamAccentColor = kEffectAccentColor;
inline constexpr const char* kParamAccentColorLabel = "Accent Color";
inline constexpr const char* kParamTextColor = kEffectTextColor;
inline constexpr const char* kParamTextColorLabel = "Text Color";
inline constexpr const char* kParamPanelColor = "style.panel_color";
// The portable copy of the layout, in chunks: see portable_snapshot_param_name.
inline constexpr const char* kParamPortableSnapshot = "layout.portable_snapshot";
inline constexpr const char* kParamPortableSnapshotLabel = "Portable Layout Snapshot";
inline constexpr int kParamPortableSnapshotChunks = 16;

// The hint of the placements.
inline constexpr const char* kPositionHint =
    "Normalized position: X 0 is left, Y 0 is top; 0.5 is the center.";

// The suffixes of one gauge's parameters that only the overlay has.
inline constexpr const char* kGaugeParamGroup = "group";
inline constexpr const char* kGaugeParamContentGroup = "content_group";
inline constexpr const char* kGaugeParamTypographyGroup = "typography_group";
inline constexpr const char* kGaugeParamAppearanceGroup = "appearance_group";
inline constexpr const char* kGaugeParamEnabled = "enabled";
inline constexpr const char* kGaugeParamEnabledLabel = "Show Gauge";
inline constexpr const char* kGaugeParamPosition = "position";
inline constexpr const char* kGaugeParamScale = "scale";

// "layout.portable_snapshot" for chunk 0, else that key, "." and the chunk number.
inline std::string portable_snapshot_param_name(int chunk) {
    std::string name = kParamPortableSnapshot;
    if (chunk != 0) {
        name += '.';
        name += std::to_string(chunk);
    }
    return name;
}

} // namespace vtc
