#pragma once

// The flat parameter set of a gauge effect: one page, the groups "FIT Data", "Content",
// "Typography", "Appearance" and "Help & Version", and the groups of the clock, weather, route,
// altitude and distance progress kinds. Parameters that do not apply to a kind are declared
// hidden rather than left out. The FIT data, activity start, clock calibration, update notice,
// help, text-element, altitude and weather definers are shared with the overlay
// (effect_services/params/effect_params.h), and so are the keys they declare
// (effect_services/params/param_names.h).

#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// Keys of the gauge effects' own parameters.
namespace gauge_keys {
inline constexpr const char* kContentGroup = "content.group";
inline constexpr const char* kTypographyGroup = "typography.group";
inline constexpr const char* kAppearanceGroup = "appearance.group";
inline constexpr const char* kLabelOverride = "content.label_override";
inline constexpr const char* kUnitOverride = "content.unit_override";
inline constexpr const char* kShowsLabel = "content.shows_label";
inline constexpr const char* kShowsUnit = "content.shows_unit";
inline constexpr const char* kShowsPanel = "appearance.shows_panel";
inline constexpr const char* kShowsPanelBorder = "appearance.shows_panel_border";
inline constexpr const char* kShowsAccentLine = "appearance.shows_accent_line";
inline constexpr const char* kAlignment = "appearance.alignment";
inline constexpr const char* kAccentColor = "style.accent_color";
inline constexpr const char* kTextColor = "style.text_color";
inline constexpr const char* kUnitColor = "style.unit_color";
inline constexpr const char* kPanelColor = "style.panel_color";
inline constexpr const char* kPanelBorderColor = "style.panel_border_color";
inline constexpr const char* kPanelOpacity = "style.panel_opacity";
inline constexpr const char* kPaddingScale = "appearance.padding_scale";
inline constexpr const char* kCornerRadius = "appearance.corner_radius";
inline constexpr const char* kPanelBorderWidth = "appearance.panel_border_width";
inline constexpr const char* kAccentLineWidth = "appearance.accent_line_width";
inline constexpr const char* kOpacity = "style.opacity";
inline constexpr const char* kUnits = "style.units";
inline constexpr const char* kLabelLanguage = "content.label_language";
// "typography." + the element's scale, font or weight suffix.
inline constexpr const char* kTypographyPrefix = "typography.";
inline constexpr const char* kClockFormat = "clock.format";
inline constexpr const char* kRouteCompletedColor = "route.completed_color";
inline constexpr const char* kRouteRemainingColor = "route.remaining_color";
inline constexpr const char* kRouteMarkerColor = "route.marker_color";
inline constexpr const char* kRouteLineWidth = "route.line_width";
inline constexpr const char* kRouteMarkerSize = "route.marker_size";
inline constexpr const char* kProgressTrackColor = "progress.track_color";
inline constexpr const char* kProgressLineWidth = "progress.line_width";
inline constexpr const char* kProgressKnobSize = "progress.knob_size";
inline constexpr const char* kProgressLengthScale = "progress.length_scale";
inline constexpr const char* kProgressDistanceUnit = "progress.distance_unit";
inline constexpr const char* kProgressDecimalPlaces = "progress.distance_decimal_places";
inline constexpr const char* kProgressRounding = "progress.current_distance_rounding";
inline constexpr const char* kWeatherGroup = "weather.group";
inline constexpr const char* kWeatherApiKey = "weather.openweather_api_key";
inline constexpr const char* kWeatherRefresh = "weather.refresh";
inline constexpr const char* kWeatherStatus = "weather.status";
inline constexpr const char* kWeatherRevision = "weather.revision";
inline constexpr const char* kWeatherIcon = "weather.icon";
inline constexpr const char* kWeatherTemperaturePosition = "weather.temperature_position";
inline constexpr const char* kWeatherTemperatureScale = "weather.temperature_scale";
inline constexpr const char* kWeatherHumidityPosition = "weather.humidity_position";
inline constexpr const char* kWeatherHumidityScale = "weather.humidity_scale";
inline constexpr const char* kWeatherIconPosition = "weather.icon_position";
inline constexpr const char* kWeatherIconScale = "weather.icon_scale";
inline constexpr const char* kWeatherTemperatureText = "weather.temperature_text";
inline constexpr const char* kWeatherDetailText = "weather.detail_text";
} // namespace gauge_keys

// Kinds with a metric / imperial choice: pace, speed, distance, altitude, distance progress.
bool gauge_kind_uses_units(GaugeKind kind) noexcept;
// Kinds that show their unit by default.
bool unit_shown_by_default(GaugeKind kind) noexcept;

// The describe-in-context action of a gauge effect: the output clip and every parameter.
void describe_gauge_parameters(OFX::ImageEffectDescriptor& desc, GaugeKind kind);

} // namespace vtc
