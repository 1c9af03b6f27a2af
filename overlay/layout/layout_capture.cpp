/*
 * Builds the ordered list of layout keys, each with a value letter that names the parameter kind
 * holding it and a flag for reading it without a time. overlay_layout_schema adds three
 * overlay-wide keys first. It then walks the gauge catalogue row by row, adding the keys every
 * gauge has, then those that the kind's element settings and parameter group call for. The add
 * helpers only append, so the order of the calls here is the order of the fields that
 * bind_layout_fields returns.
 */
#include "overlay/layout/layout_capture.h"

#include <array>
#include <string_view>

#include "overlay/params/gauge_catalogue.h"
#include "overlay/params/param_names.h"

namespace vtc {

namespace {

using Keys = std::initializer_list<const char*>;

// Appends without looking for an existing key, and plain defaults to false; only the altitude grid
// counts pass true.
void add(std::vector<LayoutSchemaEntry>& out, std::string key, char letter, bool plain = false) {
    out.push_back(LayoutSchemaEntry{std::move(key), letter, plain});
}

// Takes any range of C strings, such as the fixed suffix arrays from the parameter names. add_all
// wraps it because a template parameter cannot be deduced from a braced list.
template <typename Suffixes>
void add_each(std::vector<LayoutSchemaEntry>& out, const std::string& prefix,
              const Suffixes& suffixes, char letter) {
    for (const char* suffix : suffixes) {
        add(out, prefix + suffix, letter);
    }
}

// Lets call sites pass a braced list of suffixes directly, all under one letter.
void add_all(std::vector<LayoutSchemaEntry>& out, const std::string& prefix, Keys suffixes,
             char letter) {
    add_each(out, prefix, suffixes, letter);
}

// The text-element settings a gauge of this kind has ("gauge.<key>.settings.").
void add_element_keys(std::vector<LayoutSchemaEntry>& out, const GaugeCatalogueEntry& row) {
    const std::string prefix = gauge_param_name(row, kGaugeParamSettings);
    const ElementSettings settings = element_settings(row.kind);
    // positions and shows are indexed together, so each element index adds a position ('p'), a
    // visibility flag ('b'), both or neither. The loop bound requires shows to be at least as long
    // as positions.
    for (std::size_t e = 0; e < settings.positions.size(); ++e) {
        if (settings.positions[e]) {
            add(out, prefix + kElementParamPositions[e], 'p');
        }
        if (settings.shows[e]) {
            add(out, prefix + kElementParamShows[e], 'b');
        }
    }
    // The marker, units and decimal-place keys are added at most once per gauge, after all element
    // keys.
    if (settings.marker) {
        add(out, prefix + kElementParamShowsMarker, 'b');
    }
    if (settings.units) {
        add(out, prefix + kElementParamUnits, 'i');
    }
    if (settings.decimal_places) {
        add(out, prefix + kElementParamDecimalPlaces, 'i');
    }
}

// The altitude chart's keys and its four text blocks.
void add_altitude_keys(std::vector<LayoutSchemaEntry>& out) {
    // The prefix depends only on the effect form and not on a catalogue row, so every
    // altitude-group row adds this same block of keys.
    const std::string t = altitude_param_prefix(EffectForm::overlay);
    // All the text blocks' positions come before all their alignments, rather than in pairs per
    // block.
    for (const char* element : kAltitudeTextElements) {
        add(out, t + element + kAltitudeParamPositionSuffix, 'p');
    }
    for (const char* element : kAltitudeTextElements) {
        add(out, t + element + kAltitudeParamAlignmentSuffix, 'i');
    }
    add_all(out, t,
            {kAltitudeParamShowsValue, kAltitudeParamValueUsesLineColor,
             kAltitudeParamAxisUsesUnitColor},
            'b');
    add_all(out, t, {kAltitudeParamAxisFont, kAltitudeParamAxisWeight}, 'i');
    add_all(out, t, {kAltitudeParamValueColor, kAltitudeParamAxisColor}, 'c');
    add_all(out, t,
            {kAltitudeParamShowsFill, kAltitudeParamShowsGrid, kAltitudeParamShowsCursor,
             kAltitudeParamShowsMinMax, kAltitudeParamShowsTimeLabels},
            'b');
    add_all(out, t,
            {kAltitudeParamWidthScale, kAltitudeParamHeightScale, kAltitudeParamAxisLabelScale,
             kAltitudeParamLineWidth, kAltitudeParamCursorSize, kAltitudeParamFillOpacity,
             kAltitudeParamGridOpacity, kAltitudeParamVerticalPadding, kAltitudeParamMinimumRange},
            'd');
    // Only these two keys are marked plain, so read_layout_field takes their current value instead
    // of the value at a time.
    add(out, t + kAltitudeParamGridRows, 'i', true);
    add(out, t + kAltitudeParamGridColumns, 'i', true);
    add_all(out, t,
            {kAltitudeParamRemainingColor, kAltitudeParamFillColor, kAltitudeParamGridColor,
             kAltitudeParamCursorColor},
            'c');
}

} // namespace

std::vector<LayoutSchemaEntry> overlay_layout_schema() {
    std::vector<LayoutSchemaEntry> out;
    // A capacity hint sized above the current key count; a larger schema only costs a
    // reallocation.
    out.reserve(1200);
    add(out, kParamOpacity, 'd');
    add(out, kParamUnits, 'i');
    add(out, kParamLabelLanguage, 'i');
    for (const auto& row : kGaugeCatalogue) {
        // The gauge's own prefix, to which each suffix below is appended as is.
        const std::string g = gauge_param_name(row, "");
        // Within each gauge, element settings come before the position and the shared keys.
        add_element_keys(out, row);
        add(out, g + kGaugeParamPosition, 'p');
        add_all(out, g,
                {kGaugeParamEnabled, kGaugeParamShowsLabel, kGaugeParamShowsUnit,
                 kGaugeParamShowsPanel, kGaugeParamShowsPanelBorder, kGaugeParamShowsAccentLine},
                'b');
        add_all(out, g, {kGaugeParamScale, kGaugeParamOpacity}, 'd');
        add_each(out, g, kGaugeParamTextScales, 'd');
        add_all(out, g,
                {kGaugeParamPanelOpacity, kGaugeParamPaddingScale, kGaugeParamCornerRadius,
                 kGaugeParamPanelBorderWidth, kGaugeParamAccentLineWidth, kGaugeParamLengthScale,
                 kGaugeParamRouteLineWidth, kGaugeParamRouteMarkerSize},
                'd');
        add_each(out, g, kGaugeParamFonts, 'i');
        add_each(out, g, kGaugeParamWeights, 'i');
        add(out, g + kGaugeParamAlignment, 'i');
        add_all(out, g,
                {kGaugeParamLabel, kGaugeParamUnit, kGaugeParamWeatherTemperature,
                 kGaugeParamWeatherDetail},
                's');
        add_all(out, g,
                {kGaugeParamValueColor, kGaugeParamLabelColor, kGaugeParamUnitColor,
                 kGaugeParamPanelColor, kGaugeParamPanelBorderColor, kGaugeParamRouteRemainingColor,
                 kGaugeParamRouteMarkerColor},
                'c');
        // The keys below depend on the kind's parameter group, so gauges of other groups lack
        // them. merge_layout_preset accepts a missing key only when is_optional_layout_key allows
        // it.
        const GaugeParamGroup kind_group = gauge_param_group(row.kind);
        if (kind_group == GaugeParamGroup::time_date) {
            add_all(out, g, {kGaugeParamShowsElapsed, kGaugeParamShowsClock, kGaugeParamShowsDate},
                    'b');
        }
        if (has_clock_format(kind_group)) {
            add(out, g + kGaugeParamClockFormat, 'i');
        }
        if (kind_group == GaugeParamGroup::progress) {
            add_all(out, g,
                    {kGaugeParamDistanceUnit, kGaugeParamDistanceDecimalPlaces,
                     kGaugeParamCurrentDistanceRounding},
                    'i');
        }
        if (kind_group == GaugeParamGroup::weather) {
            add(out, g + kGaugeParamWeatherIcon, 'i');
            // Each pair adds a position ('p') and then its scale ('d'), for temperature, humidity
            // and icon in that order.
            for (const auto& [position, scale] :
                 {std::pair{kGaugeParamTemperaturePosition, kGaugeParamTemperatureScale},
                  {kGaugeParamHumidityPosition, kGaugeParamHumidityScale},
                  {kGaugeParamIconPosition, kGaugeParamIconScale}}) {
                add(out, g + position, 'p');
                add(out, g + scale, 'd');
            }
        }
        // Runs once per altitude-group row with the same prefix, so a second such row would repeat
        // the block; capture_layout_fields keeps the first field of each key.
        if (kind_group == GaugeParamGroup::altitude) {
            add_altitude_keys(out);
        }
    }
    return out;
}

} // namespace vtc
