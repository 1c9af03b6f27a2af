#pragma once

// The parameter names the overlay and the gauge effects share: the FIT data, activity start,
// clock calibration, update notice and help parameters both declare under the same keys, and the
// suffixes and prefixes of the gauge parameters whose definers and handle records both use.
// Labels and hints are translation keys; they are translated where a parameter is declared.
//
// The overlay names a gauge's parameter "gauge." + the gauge's key + "." + suffix; a gauge effect
// draws one gauge and uses flat keys. Shared code that builds a key is told which of the two it
// serves.

#include <array>
#include <string>
#include <string_view>

#include "render/records/gauge_kinds.h"

namespace vtc {

// The effect a shared definer or handle record serves.
enum class EffectForm { overlay, gauge };

// A gauge parameter's key in each effect: the overlay's suffix after "gauge.<key>." and the gauge
// effects' flat key; empty where that effect lacks the parameter.
struct GaugeParamName {
    std::string_view overlay;
    std::string_view gauge;
};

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

// The gauge text language.
inline constexpr const char* kParamLabelLanguage = "content.label_language";
inline constexpr const char* kParamLabelLanguageLabel = "Gauge Text Language";
inline constexpr const char* kParamLabelLanguageFollowHost = "Follow Resolve";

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
inline constexpr std::string_view kVersionText = "1.1.28 (Build 202611281)";

// Labels that several parameters share.
inline constexpr const char* kPositionLabel = "Position";
inline constexpr const char* kScaleLabel = "Scale";
inline constexpr const char* kPanelColorLabel = "Panel Color";
inline constexpr const char* kPanelOpacityLabel = "Panel Opacity";
inline constexpr const char* kUnitsLabel = "Units";
inline constexpr const char* kDecimalPlacesLabel = "Decimal Places";
inline constexpr const char* kTextAlignmentLabel = "Text Alignment";
inline constexpr const char* kTextColorLabel = "Text Color";
inline constexpr const char* kLineWidthLabel = "Line Width";

// Every overlay gauge parameter begins with this, then the gauge's key and '.'.
inline constexpr const char* kGaugeParamPrefix = "gauge.";

// The overlay's suffixes of the gauge parameters both effects have: the key tables of the
// parameter groups (text_params.h, panel_params.h, ...) name them, and so do the overlay's layout
// rules.
// The label and unit texts and their switches.
inline constexpr const char* kGaugeParamLabel = "label";
inline constexpr const char* kGaugeParamUnit = "unit";
inline constexpr const char* kGaugeParamShowsLabel = "shows_label";
inline constexpr const char* kGaugeParamShowsUnit = "shows_unit";
// The label, value and unit elements' size, font and weight.
inline constexpr std::array<const char*, 3> kGaugeParamTextScales{"label_scale", "value_scale",
                                                                  "unit_scale"};
inline constexpr std::array<const char*, 3> kGaugeParamFonts{"label_font", "value_font",
                                                             "unit_font"};
inline constexpr std::array<const char*, 3> kGaugeParamWeights{"label_weight", "value_weight",
                                                               "unit_weight"};
inline constexpr const char* kGaugeParamAlignment = "alignment";
// The colours.
inline constexpr const char* kGaugeParamValueColor = "value_color";
inline constexpr const char* kGaugeParamLabelColor = "label_color";
inline constexpr const char* kGaugeParamUnitColor = "unit_color";
inline constexpr const char* kGaugeParamPanelColor = "panel_color";
inline constexpr const char* kGaugeParamPanelBorderColor = "panel_border_color";
// The opacity and the panel.
inline constexpr const char* kGaugeParamOpacity = "opacity";
inline constexpr const char* kGaugeParamShowsPanel = "shows_panel";
inline constexpr const char* kGaugeParamShowsPanelBorder = "shows_panel_border";
inline constexpr const char* kGaugeParamShowsAccentLine = "shows_accent_line";
inline constexpr const char* kGaugeParamPanelOpacity = "panel_opacity";
inline constexpr const char* kGaugeParamPaddingScale = "padding_scale";
inline constexpr const char* kGaugeParamCornerRadius = "corner_radius";
inline constexpr const char* kGaugeParamPanelBorderWidth = "panel_border_width";
inline constexpr const char* kGaugeParamAccentLineWidth = "accent_line_width";
// The route's look; distance progress draws its track and knob with it.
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
inline constexpr const char* kGaugeParamLengthScale = "length_scale";
// The weather gauge's icon, texts, text blocks, service key, refresh button, status and
// revision.
inline constexpr const char* kGaugeParamWeatherIcon = "weather_icon";
inline constexpr const char* kGaugeParamWeatherTemperature = "weather_temperature";
inline constexpr const char* kGaugeParamWeatherDetail = "weather_detail";
inline constexpr const char* kGaugeParamTemperaturePosition = "temperature_position";
inline constexpr const char* kGaugeParamTemperatureScale = "temperature_scale";
inline constexpr const char* kGaugeParamHumidityPosition = "humidity_position";
inline constexpr const char* kGaugeParamHumidityScale = "humidity_scale";
inline constexpr const char* kGaugeParamIconPosition = "icon_position";
inline constexpr const char* kGaugeParamIconScale = "icon_scale";
inline constexpr const char* kGaugeParamOpenWeatherApiKey = "openweather_api_key";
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

// The altitude gauge's chart and text blocks: the altitude prefix of the effect + one of these.
inline constexpr const char* kAltitudeParamPrefix = "gauge.altitude.altitude_";
inline constexpr const char* kEffectAltitudeParamPrefix = "altitude.";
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

// The prefix of the weather gauge effect's own parameters.
inline constexpr const char* kEffectWeatherParamPrefix = "weather.";
// The gauge effects' value, label and unit colours; the overlay's hidden styles have the first two
// names too.
inline constexpr const char* kEffectAccentColor = "style.accent_color";
inline constexpr const char* kEffectTextColor = "style.text_color";
inline constexpr const char* kEffectUnitColor = "style.unit_color";

// "gauge." + a gauge's key + "." + suffix.
inline std::string gauge_key_param_name(std::string_view gauge_key, std::string_view suffix) {
    const std::string_view prefix = kGaugeParamPrefix;
    std::string name;
    name.reserve(prefix.size() + gauge_key.size() + 1 + suffix.size());
    name.append(prefix).append(gauge_key).append(".").append(suffix);
    return name;
}

// The overlay's parameter of a kind's gauge ("gauge.<key>." + suffix); the overlay has one gauge
// of each kind.
inline std::string kind_param_name(GaugeKind kind, std::string_view suffix) {
    return gauge_key_param_name(gauge_kind_key(kind), suffix);
}

// The key of a kind's gauge parameter in the form; empty where the form lacks it.
inline std::string gauge_param_key(const GaugeParamName& name, EffectForm form, GaugeKind kind) {
    if (form == EffectForm::overlay) {
        return name.overlay.empty() ? std::string() : kind_param_name(kind, name.overlay);
    }
    return std::string(name.gauge);
}

// The weather gauge's parameter: "gauge.weather." + suffix in the overlay, "weather." + suffix in
// the weather effect.
inline std::string weather_param_name(EffectForm form, std::string_view suffix) {
    return form == EffectForm::overlay ? kind_param_name(kGaugeWeather, suffix)
                                       : std::string(kEffectWeatherParamPrefix).append(suffix);
}

// The prefix of a kind's text-element settings: "gauge.<key>.settings." or "settings.".
inline std::string element_settings_prefix(EffectForm form, GaugeKind kind) {
    return form == EffectForm::overlay ? kind_param_name(kind, kGaugeParamSettings)
                                       : std::string(kGaugeParamSettings);
}

// The prefix of the altitude chart's and texts' parameters.
inline const char* altitude_param_prefix(EffectForm form) noexcept {
    return form == EffectForm::overlay ? kAltitudeParamPrefix : kEffectAltitudeParamPrefix;
}

} // namespace vtc
