#include "gauges/gauge_plugin.h"

#include <utility>

#include "effect_services/host_param_sync.h"
#include "gauges/gauge_factory.h"
#include "gauges/gauge_params.h"
#include "overlay/params/param_names.h"
#include "overlay/render_road/band_processor.h"
#include "render/gauge_kinds.h"
#include "session/user_settings.h"

namespace vtc {

namespace internal {

using namespace gauge_keys;

void GaugeCommonHandles::fetch(OFX::ParamSet& effect) {
    data_status = effect.fetchStringParam(kParamDataStatus);
    relink_fit = effect.fetchPushButtonParam(kParamRelinkFit);
    data_revision = effect.fetchIntParam(kParamDataRevision);
    for (std::size_t part = 0; part < activity_start.size(); ++part) {
        activity_start[part] = effect.fetchIntParam(kParamActivityStartParts[part]);
    }
    activity_offset_ms = effect.fetchIntParam(kParamActivityOffset);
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
    const std::string typography = kTypographyPrefix;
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

void GaugeClockHandles::fetch(OFX::ParamSet& effect) {
    format = effect.fetchChoiceParam(kClockFormat);
    fit_clock_offset_ms = effect.fetchIntParam(kParamFitClockOffset);
    time_zone = effect.fetchChoiceParam(kParamClockTimeZone);
    utc_offset_minutes = effect.fetchIntParam(kParamClockUtcOffset);
}

void GaugeTrackHandles::fetch_route(OFX::ParamSet& effect) {
    completed_color = effect.fetchRGBAParam(kRouteCompletedColor);
    remaining_color = effect.fetchRGBAParam(kRouteRemainingColor);
    marker_color = effect.fetchRGBAParam(kRouteMarkerColor);
    line_width = effect.fetchDoubleParam(kRouteLineWidth);
    marker_size = effect.fetchDoubleParam(kRouteMarkerSize);
}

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
    grid_rows = effect.fetchIntParam(p + kAltitudeParamGridRows);
    grid_columns = effect.fetchIntParam(p + kAltitudeParamGridColumns);
    shows_fill = flag(kAltitudeParamShowsFill);
    shows_grid = flag(kAltitudeParamShowsGrid);
    shows_cursor = flag(kAltitudeParamShowsCursor);
    shows_min_max = flag(kAltitudeParamShowsMinMax);
    shows_time_labels = flag(kAltitudeParamShowsTimeLabels);
}

void GaugeWeatherHandles::fetch(OFX::ParamSet& effect) {
    api_key = effect.fetchStringParam(kWeatherApiKey);
    status = effect.fetchStringParam(kWeatherStatus);
    revision = effect.fetchIntParam(kWeatherRevision);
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

GaugePlugin::GaugePlugin(OfxImageEffectHandle handle, GaugeKind kind)
    : OFX::ImageEffect(handle), kind_(kind) {
    // From the notifier on, every failure cuts the background paths again before the members
    // go: a late weather answer or update notice must find nothing to reach.
    try {
        const GaugeKindFacts& facts = kGaugeKinds[static_cast<std::size_t>(kind_)];
        output_clip_ = fetchClip(kOfxImageEffectOutputClipName);
        fit_path_ = fetchStringParam(kParamFitPath);
        background_.notifier = HostSyncNotifier::create();
        common_.fetch(*this);
        background_.weather = std::make_unique<EffectWeather>(*this, background_.notifier);
        elements_.fetch(*this, kind_, kElementSettingsPrefix);
        switch (facts.source) {
        case GaugeSource::clock_zone:
            clock_.fetch(*this);
            update_clock_offset_enablement();
            break;
        case GaugeSource::route:
            track_.fetch_route(*this);
            break;
        case GaugeSource::total_distance:
            track_.fetch_progress(*this);
            break;
        case GaugeSource::altitude_profile:
            altitude_.fetch(*this);
            altitude_text_.fetch(*this, false);
            break;
        case GaugeSource::weather:
            weather_params_.fetch(*this);
            seed_openweather_key();
            break;
        case GaugeSource::sample:
            break;
        }
        project_data_ = std::make_unique<ProjectDataStore>(
            [this](const std::string& name) { return fetchStringParam(name)->getValue(); },
            [this](const std::string& name, const std::string& value) {
                fetchStringParam(name)->setValue(value);
            });
        load_fit_and_update_status(false, false);
        if (weather_params_.api_key != nullptr) {
            refresh_weather(false, false);
        }
        request_host_param_sync(*this);
        ensure_update_notice_binding(background_.update_binding, *this);
    } catch (...) {
        background_.cut_off();
        throw;
    }
}

GaugePlugin::~GaugePlugin() {
    background_.cut_off();
}

void GaugePlugin::seed_openweather_key() {
    if (!weather_params_.api_key->getValue().empty()) {
        return;
    }
    if (const auto stored = read_openweather_api_key()) {
        weather_params_.api_key->setValue(*stored);
    }
}

void GaugePlugin::update_clock_offset_enablement() {
    if (clock_.time_zone != nullptr) {
        clock_.utc_offset_minutes->setEnabled(clock_.time_zone->getValue() == 1);
    }
}

void GaugePlugin::syncPrivateData() {
    save_project_data();
}

void GaugePlugin::save_project_data() {
    if (!project_data_) {
        return;
    }
    WeatherRecords records = background_.weather->fetched_records();
    if (!records) {
        records = std::atomic_load(&project_weather_);
    }
    project_data_->save_weather(std::move(records));
    update_fit_embedding_hint();
}

WeatherRecords GaugePlugin::weather_records() const {
    WeatherRecords records = background_.weather->fetched_records();
    if (!records) {
        records = std::atomic_load(&project_weather_);
    }
    return records;
}

void GaugePlugin::getClipPreferences(OFX::ClipPreferencesSetter& setter) {
    setter.setClipComponents(*output_clip_, OFX::ePixelComponentRGBA);
    // A host that does not let effects choose their depths keeps its own; the renderer draws
    // 8-bit and float alike.
    const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
    if (host != nullptr && host->supportsMultipleClipDepths) {
        setter.setClipBitDepth(*output_clip_, OFX::eBitDepthFloat);
    }
    setter.setOutputPremultiplication(OFX::eImagePreMultiplied);
    setter.setOutputFrameVarying(true);
}

bool GaugePlugin::getRegionOfDefinition(const OFX::RegionOfDefinitionArguments&, OfxRectD& rod) {
    return project_region_of_definition(*this, rod);
}

void GaugePlugin::beginEdit() {
    ensure_update_notice_binding(background_.update_binding, *this);
}

} // namespace internal

OFX::ImageEffect* create_gauge_plugin(OfxImageEffectHandle handle, GaugeKind kind) {
    return new internal::GaugePlugin(handle, kind);
}

} // namespace vtc
