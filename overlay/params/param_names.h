#pragma once

// The overlay's parameters by name: every key, and the English label and hint of each global
// parameter, defined once here and used by the describe code, the instance's fetches, the render
// item assembly and layout capture. Labels and hints are translation keys; they are translated
// where a parameter is declared.
//
// A gauge's parameter is "gauge." + its catalogue key + "." + one of the kGaugeParam suffixes
// (gauge_param_name builds it); its text-element settings add "settings." before the suffix.

#include <array>
#include <string>

namespace vtc {

// The page every parameter sits on.
inline constexpr const char* kParamPage = "Controls";

// Update notice.
inline constexpr const char* kParamUpdateAvailable = "update.available";
inline constexpr const char* kParamUpdateAvailableLabel = "New version: ";
inline constexpr const char* kParamUpdateOpenManager = "update.open_manager";
inline constexpr const char* kParamUpdateOpenManagerLabel = "Open Manager to Update...";
inline constexpr const char* kParamUpdateOpenManagerHint =
    "Save your project and quit DaVinci Resolve before updating the plugin in the manager. "
    "Restart Resolve after the update.";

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

// FIT data.
inline constexpr const char* kParamDataGroup = "data.source_group";
inline constexpr const char* kParamDataGroupLabel = "FIT Data";
inline constexpr const char* kParamFitPath = "data.fit_path";
inline constexpr const char* kParamFitPathLabel = "FIT File";
inline constexpr const char* kParamChooseFitFile = "data.choose_fit_file";
inline constexpr const char* kParamChooseFitFileLabel = "Choose FIT File...";
inline constexpr const char* kParamImportActivity = "data.import_activity";
inline constexpr const char* kParamImportActivityLabel = "Import from COROS / Garmin...";
inline constexpr const char* kParamTimelineRegionsHelp = "data.timeline_regions_help";
inline constexpr const char* kParamTimelineRegionsHelpLabel = "Timeline Activity Colors...";
inline constexpr const char* kParamTimelineRegionsHelpHint =
    "Learn how to mark the selected FX clip: Blue before activity, Yellow timer pauses, and Red "
    "after activity.";
inline constexpr const char* kParamDataRevision = "data.revision";
inline constexpr const char* kParamCollectFit = "data.collect_fit";
inline constexpr const char* kParamCollectFitLabel = "Collect this FIT...";
inline constexpr const char* kParamCollectFitHint =
    "Save a copy of this clip's FIT for project handoff. The project keeps its original FIT path.";
inline constexpr const char* kParamRelinkFit = "data.relink_fit";
inline constexpr const char* kParamRelinkFitLabel = "Relink FIT...";
inline constexpr const char* kParamReload = "data.reload";
inline constexpr const char* kParamReloadLabel = "Reload";
inline constexpr const char* kParamReloadHint =
    "Reload this FIT after replacing the file. If it moved, use Choose FIT File to relink this "
    "clip.";
inline constexpr const char* kParamDataStatus = "data.status";
inline constexpr const char* kParamDataStatusLabel = "Status";
inline constexpr const char* kParamDataStatusDefault = "No data available";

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
inline constexpr const char* kParamLabelLanguage = "content.label_language";
inline constexpr const char* kParamLabelLanguageLabel = "Gauge Text Language";
inline constexpr const char* kParamLabelLanguageFollowHost = "Follow Resolve";
inline constexpr const char* kParamAccentColor = "style.accent_color";
inline constexpr const char* kParamAccentColorLabel = "Accent Color";
inline constexpr const char* kParamTextColor = "style.text_color";
inline constexpr const char* kParamTextColorLabel = "Text Color";
inline constexpr const char* kParamPanelColor = "style.panel_color";
// The portable copy of the layout, in chunks: see portable_snapshot_param_name.
inline constexpr const char* kParamPortableSnapshot = "layout.portable_snapshot";
inline constexpr const char* kParamPortableSnapshotLabel = "Portable Layout Snapshot";
inline constexpr int kParamPortableSnapshotChunks = 16;

// Activity clip start.
inline constexpr const char* kParamActivityStart = "data.activity_start";
inline constexpr const char* kParamActivityStartLabel = "Activity Clip Start";
inline constexpr const char* kParamActivityStartHint =
    "Enter the activity time at the FX clip start, for example 00:12:30.500. After trimming or "
    "retiming, verify alignment again.";
inline constexpr std::array<const char*, 4> kParamActivityStartParts{
    "data.activity_start.hours", "data.activity_start.minutes", "data.activity_start.seconds",
    "data.activity_start.milliseconds"};
inline constexpr std::array<const char*, 4> kParamActivityStartPartLabels{
    "Hours", "Minutes", "Seconds", "Milliseconds"};
inline constexpr const char* kParamActivityOffset = "data.activity_offset_milliseconds";
inline constexpr const char* kParamActivityOffsetLabel = "Activity Offset (ms)";
inline constexpr const char* kParamActivityOffsetHint =
    "At the same frame, +250 ms reads activity data 0.25 s later; -250 ms reads it earlier. Clock "
    "time is unchanged.";

// Clock calibration.
inline constexpr const char* kParamClockGroup = "data.clock_group";
inline constexpr const char* kParamClockGroupLabel = "Clock Calibration";
inline constexpr const char* kParamFitClockOffset = "data.fit_clock_offset_milliseconds";
inline constexpr const char* kParamFitClockOffsetLabel = "FIT Clock Offset (ms)";
inline constexpr const char* kParamFitClockOffsetHint =
    "At the same frame, +250 ms moves only the displayed clock forward by 0.25 s. Activity time "
    "and telemetry are unchanged.";
inline constexpr const char* kParamClockTimeZone = "data.clock_time_zone";
inline constexpr const char* kParamClockTimeZoneLabel = "Clock Time Zone";
inline constexpr const char* kParamClockTimeZoneHint =
    "Follow Activity File uses the FIT time zone, or the computer time zone at the activity date "
    "when missing. Choose a UTC offset from the menu to override both, including daylight saving "
    "time at the activity date. Fixed UTC Offset uses the custom minutes below.";
inline constexpr const char* kParamClockUtcOffset = "data.clock_utc_offset_minutes";
inline constexpr const char* kParamClockUtcOffsetLabel = "UTC Offset (minutes)";
inline constexpr const char* kParamClockUtcOffsetHint =
    "Used only with Fixed UTC Offset. Tokyo: +540; China: +480; India: +330; UTC: 0.";

// Help and version.
inline constexpr const char* kParamClearCache = "diagnostics.clear_cache";
inline constexpr const char* kParamClearCacheLabel = "Clear Cache";
inline constexpr const char* kParamAboutGroup = "about.group";
inline constexpr const char* kParamAboutGroupLabel = "Help & Version";
inline constexpr const char* kParamDiagnostics = "diagnostics.settings";
inline constexpr const char* kParamDiagnosticsLabel = "Error Diagnostics";
inline constexpr const char* kParamDiagnosticsHint =
    "Sends limited error reports with stack addresses, app/host/OS versions and render details. "
    "No FIT data, GPS positions or full paths are sent. Turn off to stop reports on this "
    "computer.";
inline constexpr const char* kParamVersion = "about.version";
inline constexpr const char* kParamVersionLabel = "Version";

// Labels and hints that several parameters share.
inline constexpr const char* kPositionLabel = "Position";
inline constexpr const char* kPositionHint =
    "Normalized position: X 0 is left, Y 0 is top; 0.5 is the center.";
inline constexpr const char* kScaleLabel = "Scale";
inline constexpr const char* kPanelColorLabel = "Panel Color";
inline constexpr const char* kPanelOpacityLabel = "Panel Opacity";
inline constexpr const char* kUnitsLabel = "Units";
inline constexpr const char* kDecimalPlacesLabel = "Decimal Places";
inline constexpr const char* kTextAlignmentLabel = "Text Alignment";
inline constexpr const char* kTextColorLabel = "Text Color";
inline constexpr const char* kLineWidthLabel = "Line Width";

// Every gauge parameter begins with this, then the gauge's key and '.'.
inline constexpr const char* kGaugeParamPrefix = "gauge.";

// The suffixes of one gauge's parameters.
inline constexpr const char* kGaugeParamGroup = "group";
inline constexpr const char* kGaugeParamContentGroup = "content_group";
inline constexpr const char* kGaugeParamTypographyGroup = "typography_group";
inline constexpr const char* kGaugeParamAppearanceGroup = "appearance_group";
inline constexpr const char* kGaugeParamEnabled = "enabled";
inline constexpr const char* kGaugeParamEnabledLabel = "Show Gauge";
inline constexpr const char* kGaugeParamPosition = "position";
inline constexpr const char* kGaugeParamScale = "scale";
inline constexpr const char* kGaugeParamOpacity = "opacity";
inline constexpr const char* kGaugeParamLabel = "label";
inline constexpr const char* kGaugeParamUnit = "unit";
inline constexpr const char* kGaugeParamShowsLabel = "shows_label";
inline constexpr const char* kGaugeParamShowsUnit = "shows_unit";
inline constexpr const char* kGaugeParamShowsPanel = "shows_panel";
inline constexpr const char* kGaugeParamShowsPanelBorder = "shows_panel_border";
inline constexpr const char* kGaugeParamShowsAccentLine = "shows_accent_line";
// The label, value and unit elements' size, font and weight.
inline constexpr std::array<const char*, 3> kGaugeParamTextScales{"label_scale", "value_scale",
                                                                  "unit_scale"};
inline constexpr std::array<const char*, 3> kGaugeParamFonts{"label_font", "value_font",
                                                             "unit_font"};
inline constexpr std::array<const char*, 3> kGaugeParamWeights{"label_weight", "value_weight",
                                                               "unit_weight"};
inline constexpr const char* kGaugeParamAlignment = "alignment";
inline constexpr const char* kGaugeParamValueColor = "value_color";
inline constexpr const char* kGaugeParamLabelColor = "label_color";
inline constexpr const char* kGaugeParamUnitColor = "unit_color";
inline constexpr const char* kGaugeParamPanelColor = "panel_color";
inline constexpr const char* kGaugeParamPanelBorderColor = "panel_border_color";
inline constexpr const char* kGaugeParamPanelOpacity = "panel_opacity";
inline constexpr const char* kGaugeParamPaddingScale = "padding_scale";
inline constexpr const char* kGaugeParamCornerRadius = "corner_radius";
inline constexpr const char* kGaugeParamPanelBorderWidth = "panel_border_width";
inline constexpr const char* kGaugeParamAccentLineWidth = "accent_line_width";
inline constexpr const char* kGaugeParamLengthScale = "length_scale";
inline constexpr const char* kGaugeParamWeatherTemperature = "weather_temperature";
inline constexpr const char* kGaugeParamWeatherDetail = "weather_detail";
inline constexpr const char* kGaugeParamOpenWeatherApiKey = "openweather_api_key";
inline constexpr const char* kGaugeParamRouteRemainingColor = "route_remaining_color";
inline constexpr const char* kGaugeParamRouteMarkerColor = "route_marker_color";
inline constexpr const char* kGaugeParamRouteLineWidth = "route_line_width";
inline constexpr const char* kGaugeParamRouteMarkerSize = "route_marker_size";
// Clock time and time and date.
inline constexpr const char* kGaugeParamClockFormat = "clock_format";
inline constexpr const char* kGaugeParamShowsElapsed = "shows_elapsed";
inline constexpr const char* kGaugeParamShowsClock = "shows_clock";
inline constexpr const char* kGaugeParamShowsDate = "shows_date";
// Distance progress.
inline constexpr const char* kGaugeParamDistanceUnit = "distance_unit";
inline constexpr const char* kGaugeParamDistanceDecimalPlaces = "distance_decimal_places";
inline constexpr const char* kGaugeParamCurrentDistanceRounding = "current_distance_rounding";
// Weather.
inline constexpr const char* kGaugeParamWeatherIcon = "weather_icon";
inline constexpr const char* kGaugeParamTemperaturePosition = "temperature_position";
inline constexpr const char* kGaugeParamTemperatureScale = "temperature_scale";
inline constexpr const char* kGaugeParamHumidityPosition = "humidity_position";
inline constexpr const char* kGaugeParamHumidityScale = "humidity_scale";
inline constexpr const char* kGaugeParamIconPosition = "icon_position";
inline constexpr const char* kGaugeParamIconScale = "icon_scale";
inline constexpr const char* kGaugeParamWeatherRefresh = "refresh";
inline constexpr const char* kGaugeParamWeatherStatus = "status";
inline constexpr const char* kGaugeParamWeatherRevision = "revision";

// A gauge's text-element settings: "settings." + one of these.
inline constexpr const char* kGaugeParamSettings = "settings.";
inline constexpr std::array<const char*, 3> kElementParamPositions{
    "label_position", "value_position", "unit_position"};
inline constexpr std::array<const char*, 3> kElementParamShows{"shows_label", "shows_value",
                                                               "shows_unit"};
inline constexpr const char* kElementParamShowsMarker = "shows_marker";
inline constexpr const char* kElementParamUnits = "units";
inline constexpr const char* kElementParamDecimalPlaces = "decimal_places";

// The altitude gauge's chart and text blocks: the overlay's altitude prefix (or the gauge
// effect's "altitude.") + one of these.
inline constexpr const char* kAltitudeParamPrefix = "gauge.altitude.altitude_";
inline constexpr const char* kAltitudeParamGroup = "group";
inline constexpr const char* kAltitudeParamWidthScale = "width_scale";
inline constexpr const char* kAltitudeParamHeightScale = "height_scale";
inline constexpr const char* kAltitudeParamAxisLabelScale = "axis_label_scale";
inline constexpr const char* kAltitudeParamRemainingColor = "remaining_color";
inline constexpr const char* kAltitudeParamFillColor = "fill_color";
inline constexpr const char* kAltitudeParamGridColor = "grid_color";
inline constexpr const char* kAltitudeParamCursorColor = "cursor_color";
inline constexpr const char* kAltitudeParamLineWidth = "line_width";
inline constexpr const char* kAltitudeParamCursorSize = "cursor_size";
inline constexpr const char* kAltitudeParamFillOpacity = "fill_opacity";
inline constexpr const char* kAltitudeParamGridOpacity = "grid_opacity";
inline constexpr const char* kAltitudeParamVerticalPadding = "vertical_padding";
inline constexpr const char* kAltitudeParamMinimumRange = "minimum_range";
inline constexpr const char* kAltitudeParamGridRows = "grid_rows";
inline constexpr const char* kAltitudeParamGridColumns = "grid_columns";
inline constexpr const char* kAltitudeParamShowsFill = "shows_fill";
inline constexpr const char* kAltitudeParamShowsGrid = "shows_grid";
inline constexpr const char* kAltitudeParamShowsCursor = "shows_cursor";
inline constexpr const char* kAltitudeParamShowsMinMax = "shows_min_max";
inline constexpr const char* kAltitudeParamShowsTimeLabels = "shows_time_labels";
inline constexpr const char* kAltitudeParamTextGroup = "text_group";
// The label, value, unit and axis text blocks: their group, offset and alignment.
inline constexpr std::array<const char*, 4> kAltitudeTextElements{"label", "value", "unit", "axis"};
inline constexpr const char* kAltitudeParamTextGroupSuffix = "_text_group";
inline constexpr const char* kAltitudeParamPositionSuffix = "_position";
inline constexpr const char* kAltitudeParamAlignmentSuffix = "_alignment";
inline constexpr const char* kAltitudeParamShowsValue = "shows_value";
inline constexpr const char* kAltitudeParamValueUsesLineColor = "value_uses_line_color";
inline constexpr const char* kAltitudeParamValueColor = "value_color";
inline constexpr const char* kAltitudeParamAxisUsesUnitColor = "axis_uses_unit_color";
inline constexpr const char* kAltitudeParamAxisColor = "axis_color";
inline constexpr const char* kAltitudeParamAxisFont = "axis_font";
inline constexpr const char* kAltitudeParamAxisWeight = "axis_weight";

// The keys of the single-gauge effects that the definers they share with the overlay touch.
inline constexpr const char* kEffectAltitudeParamPrefix = "altitude.";
inline constexpr const char* kEffectWeatherParamPrefix = "weather.";
inline constexpr const char* kEffectTypographyPrefix = "typography.";
inline constexpr const char* kEffectContentPrefix = "content.";
inline constexpr const char* kEffectOverrideSuffix = "_override";
// The effects name their value, label and unit colours as the overlay names its hidden styles.
inline constexpr const char* kEffectAccentColor = kParamAccentColor;
inline constexpr const char* kEffectTextColor = kParamTextColor;
inline constexpr const char* kEffectUnitColor = "style.unit_color";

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
