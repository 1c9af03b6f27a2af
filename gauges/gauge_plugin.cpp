/*
 * Fetches a gauge instance's parameter handles into grouped handle structs and builds the
 * instance. The constructor fetches the core's handles, then the common handles and element layout
 * that every kind has. After that it fetches only the group its kind uses: clock format and
 * calibration, route or progress track look, altitude chart and texts, or weather blocks with the
 * core's weather handles. Handles of the other groups stay null, so code reading them must check
 * the kind first. Once fetching is done, it creates the project-data store, loads the FIT file,
 * refreshes weather for weather kinds and requests a host parameter sync.
 */
#include "gauges/gauge_plugin.h"

#include "effect_services/params/kind_params.h"
#include "effect_services/params/param_names.h"
#include "gauges/gauge_factory.h"
#include "gauges/gauge_params.h"

namespace vtc {

namespace internal {

using namespace gauge_keys;

// This runs for every kind, so each key fetched here must be declared for all kinds.
void GaugeCommonHandles::fetch(OFX::ParamSet& effect) {
    units = effect.fetchChoiceParam(kUnits);
    label_language = effect.fetchChoiceParam(kLabelLanguage);
    label_override = effect.fetchStringParam(kLabelOverride);
    unit_override = effect.fetchStringParam(kUnitOverride);
    shows_label = effect.fetchBooleanParam(kShowsLabel);
    shows_unit = effect.fetchBooleanParam(kShowsUnit);
    shows_panel = effect.fetchBooleanParam(kShowsPanel);
    shows_panel_border = effect.fetchBooleanParam(kShowsPanelBorder);
    shows_accent_line = effect.fetchBooleanParam(kShowsAccentLine);
    alignment = effect.fetchChoiceParam(kAlignment);
    accent_color = effect.fetchRGBAParam(kAccentColor);
    text_color = effect.fetchRGBAParam(kTextColor);
    unit_color = effect.fetchRGBAParam(kUnitColor);
    panel_color = effect.fetchRGBAParam(kPanelColor);
    panel_border_color = effect.fetchRGBAParam(kPanelBorderColor);
    panel_opacity = effect.fetchDoubleParam(kPanelOpacity);
    // Each per-element key is kTypographyPrefix joined with an entry of a three-entry suffix
    // table. For example, text_scales[0] is fetched under the prefix plus
    // kGaugeParamTextScales[0].
    const std::string typography = kTypographyPrefix;
    // The three loops run in the same element order, so index e names the same element in
    // text_scales, fonts and weights.
    for (std::size_t e = 0; e < 3; ++e) {
        text_scales[e] = effect.fetchDoubleParam(typography + kGaugeParamTextScales[e]);
    }
    for (std::size_t e = 0; e < 3; ++e) {
        fonts[e] = effect.fetchChoiceParam(typography + kGaugeParamFonts[e]);
    }
    for (std::size_t e = 0; e < 3; ++e) {
        weights[e] = effect.fetchChoiceParam(typography + kGaugeParamWeights[e]);
    }
    padding_scale = effect.fetchDoubleParam(kPaddingScale);
    corner_radius = effect.fetchDoubleParam(kCornerRadius);
    panel_border_width = effect.fetchDoubleParam(kPanelBorderWidth);
    accent_line_width = effect.fetchDoubleParam(kAccentLineWidth);
    opacity = effect.fetchDoubleParam(kOpacity);
}

// Route kinds fill the completed, remaining and marker colours, the line width and the marker
// size. The length scale, decimals, rounding and distance unit stay null.
void GaugeTrackHandles::fetch_route(OFX::ParamSet& effect) {
    completed_color = effect.fetchRGBAParam(kRouteCompletedColor);
    remaining_color = effect.fetchRGBAParam(kRouteRemainingColor);
    marker_color = effect.fetchRGBAParam(kRouteMarkerColor);
    line_width = effect.fetchDoubleParam(kRouteLineWidth);
    marker_size = effect.fetchDoubleParam(kRouteMarkerSize);
}

// The progress bar reuses remaining_color, line_width and marker_size for its track colour, line
// width and knob size. completed_color and marker_color stay null.
void GaugeTrackHandles::fetch_progress(OFX::ParamSet& effect) {
    remaining_color = effect.fetchRGBAParam(kProgressTrackColor);
    line_width = effect.fetchDoubleParam(kProgressLineWidth);
    marker_size = effect.fetchDoubleParam(kProgressKnobSize);
    length_scale = effect.fetchDoubleParam(kProgressLengthScale);
    distance_unit = effect.fetchChoiceParam(kProgressDistanceUnit);
    decimal_places = effect.fetchChoiceParam(kProgressDecimalPlaces);
    rounding = effect.fetchChoiceParam(kProgressRounding);
}

void GaugeAltitudeHandles::fetch(OFX::ParamSet& effect) {
    // Every altitude key is kEffectAltitudeParamPrefix plus a suffix. The lambdas capture the
    // prefix and the parameter set by reference and are used only within this call.
    const std::string p = kEffectAltitudeParamPrefix;
    const auto dbl = [&](const char* suffix) { return effect.fetchDoubleParam(p + suffix); };
    const auto colour = [&](const char* suffix) { return effect.fetchRGBAParam(p + suffix); };
    const auto flag = [&](const char* suffix) { return effect.fetchBooleanParam(p + suffix); };
    width_scale = dbl(kAltitudeParamWidthScale);
    height_scale = dbl(kAltitudeParamHeightScale);
    axis_label_scale = dbl(kAltitudeParamAxisLabelScale);
    remaining_color = colour(kAltitudeParamRemainingColor);
    fill_color = colour(kAltitudeParamFillColor);
    grid_color = colour(kAltitudeParamGridColor);
    cursor_color = colour(kAltitudeParamCursorColor);
    line_width = dbl(kAltitudeParamLineWidth);
    cursor_size = dbl(kAltitudeParamCursorSize);
    fill_opacity = dbl(kAltitudeParamFillOpacity);
    grid_opacity = dbl(kAltitudeParamGridOpacity);
    vertical_padding = dbl(kAltitudeParamVerticalPadding);
    minimum_range = dbl(kAltitudeParamMinimumRange);
    // Grid rows and columns are integer parameters, so they are fetched directly rather than
    // through the lambdas.
    grid_rows = effect.fetchIntParam(p + kAltitudeParamGridRows);
    grid_columns = effect.fetchIntParam(p + kAltitudeParamGridColumns);
    shows_fill = flag(kAltitudeParamShowsFill);
    shows_grid = flag(kAltitudeParamShowsGrid);
    shows_cursor = flag(kAltitudeParamShowsCursor);
    shows_min_max = flag(kAltitudeParamShowsMinMax);
    shows_time_labels = flag(kAltitudeParamShowsTimeLabels);
}

// Only the icon and text block handles are fetched here; the core fetches its own weather handles
// through fetch_weather_handles.
void GaugeWeatherHandles::fetch(OFX::ParamSet& effect) {
    icon = effect.fetchChoiceParam(kWeatherIcon);
    temperature_position = effect.fetchDouble2DParam(kWeatherTemperaturePosition);
    temperature_scale = effect.fetchDoubleParam(kWeatherTemperatureScale);
    humidity_position = effect.fetchDouble2DParam(kWeatherHumidityPosition);
    humidity_scale = effect.fetchDoubleParam(kWeatherHumidityScale);
    icon_position = effect.fetchDouble2DParam(kWeatherIconPosition);
    icon_scale = effect.fetchDoubleParam(kWeatherIconScale);
    temperature_text = effect.fetchStringParam(kWeatherTemperatureText);
    detail_text = effect.fetchStringParam(kWeatherDetailText);
}

namespace {

ActivityEffectSettings gauge_settings(GaugeKind kind) {
    return ActivityEffectSettings{EffectForm::gauge, kind};
}

} // namespace

GaugePlugin::GaugePlugin(OfxImageEffectHandle handle, GaugeKind kind)
    : ActivityEffect(handle, gauge_settings(kind)), kind_(kind) {
    fetch_fit_status_handles();
    fetch_activity_start_handles();
    common_.fetch(*this);
    elements_.fetch(*this, kind_, EffectForm::gauge);
    // The switch lists every GaugeParamGroup; kinds in none or time_date fetch nothing extra.
    switch (gauge_param_group(kind_)) {
    case GaugeParamGroup::clock:
        clock_format_ = fetchChoiceParam(kClockFormat);
        fetch_clock_handles();
        update_clock_offset_enablement();
        break;
    case GaugeParamGroup::route:
        track_.fetch_route(*this);
        break;
    case GaugeParamGroup::progress:
        track_.fetch_progress(*this);
        break;
    case GaugeParamGroup::altitude:
        altitude_.fetch(*this);
        altitude_text_.fetch(*this, EffectForm::gauge);
        break;
    case GaugeParamGroup::weather:
        fetch_weather_handles();
        weather_params_.fetch(*this);
        seed_openweather_key();
        break;
    case GaugeParamGroup::none:
    case GaugeParamGroup::time_date:
        break;
    }
    // These steps run only after every handle the kind uses has been fetched above.
    create_project_data_store();
    load_fit_and_update_status(false, false);
    // Only weather kinds start a weather refresh at construction.
    if (gauge_param_group(kind_) == GaugeParamGroup::weather) {
        refresh_weather(false, std::nullopt, false);
    }
    request_host_param_sync();
    ensure_update_notice();
}

// Background work is cut off here, before the instance's members are destroyed.
GaugePlugin::~GaugePlugin() {
    cut_off_background();
}

} // namespace internal

// The returned instance is owned by the host through the Support library.
OFX::ImageEffect* create_gauge_plugin(OfxImageEffectHandle handle, GaugeKind kind) {
    return new internal::GaugePlugin(handle, kind);
}

} // namespace vtc
