/*
 * Declares, fetches and reads the altitude gauge's chart and text parameters. kChartFields ties
 * each chart key suffix to a handle member of AltitudeChartParams and a field of GaugeStyle, so
 * fetch builds every full key through altitude_key and read copies every value from that one
 * table. AltitudeTextParams::define regroups earlier-declared typography and content parameters
 * into four text blocks; its fetch then sets which colour editors are enabled. is_color_switch
 * recognises the two switches whose change calls for update_color_enablement again. define must
 * run before fetch, since fetch looks up the keys define made.
 */
#include "effect_services/params/groups/altitude_params.h"

#include <algorithm>
#include <string>
#include <vector>

#include "effect_services/params/base/param_fields.h"
#include "effect_services/params/groups/colour_params.h"
#include "effect_services/params/groups/text_params.h"
#include "render/records/palette.h"

namespace vtc {

using params::append_plain_options;
using params::define_choice;
using params::define_group;
using params::define_offset;
using params::kFontFamilies;
using params::set_group;
using params::tr;

namespace {

using A = AltitudeChartParams;
using S = GaugeStyle;

// Each entry names a key suffix, the handle member it is fetched into and the style field it is
// read into. A new chart parameter needs an entry here and a definition in define with the suffix
// spelled the same.
constexpr auto kChartFields = std::tuple{
    ParamField{kAltitudeParamWidthScale, &A::altitude_width_scale, &S::altitude_width_scale},
    ParamField{kAltitudeParamHeightScale, &A::altitude_height_scale, &S::altitude_height_scale},
    ParamField{kAltitudeParamAxisLabelScale, &A::altitude_axis_label_scale,
               &S::altitude_axis_label_scale},
    ParamField{kAltitudeParamRemainingColor, &A::altitude_remaining_color,
               &S::altitude_remaining_color},
    ParamField{kAltitudeParamFillColor, &A::altitude_fill_color, &S::altitude_fill_color},
    ParamField{kAltitudeParamGridColor, &A::altitude_grid_color, &S::altitude_grid_color},
    ParamField{kAltitudeParamCursorColor, &A::altitude_cursor_color, &S::altitude_cursor_color},
    ParamField{kAltitudeParamLineWidth, &A::altitude_line_width, &S::altitude_line_width},
    ParamField{kAltitudeParamCursorSize, &A::altitude_cursor_size, &S::altitude_cursor_size},
    ParamField{kAltitudeParamFillOpacity, &A::altitude_fill_opacity, &S::altitude_fill_opacity},
    ParamField{kAltitudeParamGridOpacity, &A::altitude_grid_opacity, &S::altitude_grid_opacity},
    ParamField{kAltitudeParamVerticalPadding, &A::altitude_vertical_padding,
               &S::altitude_vertical_padding},
    ParamField{kAltitudeParamMinimumRange, &A::altitude_minimum_range, &S::altitude_minimum_range},
    ParamField{kAltitudeParamGridRows, &A::altitude_grid_rows, &S::altitude_grid_rows},
    ParamField{kAltitudeParamGridColumns, &A::altitude_grid_columns, &S::altitude_grid_columns},
    ParamField{kAltitudeParamShowsFill, &A::altitude_shows_fill, &S::altitude_shows_fill},
    ParamField{kAltitudeParamShowsGrid, &A::altitude_shows_grid, &S::altitude_shows_grid},
    ParamField{kAltitudeParamShowsCursor, &A::altitude_shows_cursor, &S::altitude_shows_cursor},
    ParamField{kAltitudeParamShowsMinMax, &A::altitude_shows_min_max, &S::altitude_shows_min_max},
    ParamField{kAltitudeParamShowsTimeLabels, &A::altitude_shows_time_labels,
               &S::altitude_shows_time_labels},
};

// The form's prefix followed by the suffix: the same key the define methods build as p + suffix.
std::string altitude_key(EffectForm form, std::string_view suffix) {
    return std::string(altitude_param_prefix(form)).append(suffix);
}

} // namespace

// Declares the chart group and its fields from the GaugeDefiner's descriptor, page, form and
// layout. The ranges and defaults set here are what kChartFields later reads back.
void AltitudeChartParams::define(const GaugeDefiner& d, const OFX::GroupParamDescriptor* parent) {
    const std::string p = altitude_param_prefix(d.form);
    auto* chart = define_group(d.desc, p + kAltitudeParamGroup, "Altitude Chart", true, parent);
    // number takes its default, then minimum, then maximum; integer fields all run from 1 to 12,
    // and every switch defaults to on.
    const auto number = [&](const char* suffix, std::string_view label, double fallback,
                            double minimum, double maximum) {
        define_overlay_double_param(d.desc, d.page, p + suffix, label, fallback, minimum, maximum,
                                    d.layout)
            ->setParent(*chart);
    };
    const auto colour = [&](const char* suffix, std::string_view label, const Rgba& fallback) {
        define_overlay_rgba_param(d.desc, d.page, p + suffix, label, fallback, d.layout)
            ->setParent(*chart);
    };
    const auto integer = [&](const char* suffix, std::string_view label, int fallback) {
        define_overlay_int_param(d.desc, d.page, p + suffix, label, 1, 12, fallback, d.layout)
            ->setParent(*chart);
    };
    const auto flag = [&](const char* suffix, std::string_view label) {
        define_overlay_bool_param(d.desc, d.page, p + suffix, label, true, d.layout)
            ->setParent(*chart);
    };
    number(kAltitudeParamWidthScale, "Chart Width", 1.0, 0.25, 4.0);
    number(kAltitudeParamHeightScale, "Chart Height", 1.0, 0.25, 4.0);
    number(kAltitudeParamAxisLabelScale, "Axis Label Size", 1.0, 0.5, 4.0);
    colour(kAltitudeParamRemainingColor, "Remaining Line Color", palette::kRemainingTrack);
    colour(kAltitudeParamFillColor, "Fill Color", palette::kAccentBlue);
    colour(kAltitudeParamGridColor, "Grid Color", palette::kGrid);
    colour(kAltitudeParamCursorColor, "Cursor Color", palette::kWhite);
    number(kAltitudeParamLineWidth, kLineWidthLabel, 4.0, 1.0, 32.0);
    number(kAltitudeParamCursorSize, "Cursor Size", 14.0, 2.0, 64.0);
    number(kAltitudeParamFillOpacity, "Fill Opacity", 0.18, 0.0, 1.0);
    number(kAltitudeParamGridOpacity, "Grid Opacity", 0.35, 0.0, 1.0);
    number(kAltitudeParamVerticalPadding, "Vertical Padding", 0.12, 0.0, 1.0);
    number(kAltitudeParamMinimumRange, "Minimum Range (m)", 50.0, 1.0, 1000.0);
    integer(kAltitudeParamGridRows, "Grid Rows", 3);
    integer(kAltitudeParamGridColumns, "Grid Columns", 4);
    flag(kAltitudeParamShowsFill, "Show Fill");
    flag(kAltitudeParamShowsGrid, "Show Grid");
    flag(kAltitudeParamShowsCursor, "Show Cursor");
    flag(kAltitudeParamShowsMinMax, "Show Min / Max");
    flag(kAltitudeParamShowsTimeLabels, "Show Distance Labels");
}

// Hands fetch_fields the table and a key builder, so each entry's suffix gets the form's prefix
// before the lookup.
void AltitudeChartParams::fetch(OFX::ParamSet& effect, EffectForm form) {
    fetch_fields(effect, *this, kChartFields,
                 [&](const char* suffix) { return altitude_key(form, suffix); });
}

// Copies each table entry's value at time into its style field.
void AltitudeChartParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kChartFields, time, style);
}

// Builds the text group and four blocks in kAltitudeTextElements order, and gathers the previously
// declared parameters into each block. It then adds offsets, alignments and the colour and axis
// font controls. The chart fields and the gauge's text and colour keys must exist before this
// runs.
void AltitudeTextParams::define(const GaugeDefiner& d, const OFX::GroupParamDescriptor* parent) {
    const std::string p = altitude_param_prefix(d.form);
    auto* text_group =
        define_group(d.desc, p + kAltitudeParamTextGroup, "Altitude Text", true, parent);

    static constexpr std::array<std::string_view, 4> kCaptions{"Altitude Title", "Current Altitude",
                                                               "Altitude Unit", "Axis Labels"};
    std::array<OFX::GroupParamDescriptor*, 4> groups{};
    for (std::size_t e = 0; e < kAltitudeTextElements.size(); ++e) {
        const std::string element = kAltitudeTextElements[e];
        auto* group = define_group(d.desc, p + element + kAltitudeParamTextGroupSuffix,
                                   kCaptions[e], e == 1, text_group);
        groups[e] = group;
        // The parameters declared earlier that this text block gathers.
        std::vector<std::string> moved;
        // The axis block gathers chart parameters. The other blocks gather their size, font and
        // weight, and the title and unit blocks also take their text, show switch and colour.
        if (element == "axis") {
            moved = {p + kAltitudeParamAxisLabelScale, p + kAltitudeParamShowsMinMax,
                     p + kAltitudeParamShowsTimeLabels};
        } else {
            moved = {d.key(text_keys::kScales[e]), d.key(text_keys::kFonts[e]),
                     d.key(text_keys::kWeights[e])};
            if (element != "value") {
                const bool label = element == "label";
                moved.push_back(d.key(label ? text_keys::kLabel : text_keys::kUnit));
                moved.push_back(d.key(label ? text_keys::kShowsLabel : text_keys::kShowsUnit));
                moved.push_back(d.key(label ? colour_keys::kLabel : colour_keys::kUnit));
            }
        }
        for (const auto& key : moved) {
            set_group(d.desc.getParamDescriptor(key), *group);
        }
        // Offset and alignment keys are prefix, element name and suffix, the same strings
        // AltitudeTextParams::fetch composes.
        define_offset(d.desc, d.page, p + element + kAltitudeParamPositionSuffix, kPositionLabel,
                      2000.0, 200.0,
                      "X/Y offsets from the automatic Altitude text layout at 1920x1080.", d.layout)
            ->setParent(*group);
        auto* align = define_choice(d.desc, d.page, p + element + kAltitudeParamAlignmentSuffix,
                                    kTextAlignmentLabel, 0, 4, d.layout);
        append_plain_options(
            *align, {{"Automatic", true}, {"Left", true}, {"Center", true}, {"Right", true}});
        align->setParent(*group);
    }

    // Layout defaults under the prefix; a switch answers the default it was given.
    const auto define_altitude_bool = [&](const char* suffix, std::string_view label, bool fallback,
                                          const OFX::GroupParamDescriptor& group) {
        auto* param =
            define_overlay_bool_param(d.desc, d.page, p + suffix, label, fallback, d.layout);
        param->setParent(group);
        // Returns the switch's starting value, the layout's preset or the fallback, so the colour
        // that follows starts disabled when its switch starts on. update_color_enablement does the
        // same once handles exist.
        return preset_bool_or(d.layout, p + suffix, fallback);
    };
    const auto define_altitude_colour = [&](const char* suffix, std::string_view label,
                                            const Rgba& fallback, bool disabled,
                                            const OFX::GroupParamDescriptor& group) {
        auto* param =
            define_overlay_rgba_param(d.desc, d.page, p + suffix, label, fallback, d.layout);
        param->setParent(group);
        param->setEnabled(!disabled);
    };

    define_altitude_bool(kAltitudeParamShowsValue, "Show Current Altitude", true, *groups[1]);
    const bool line_colour =
        define_altitude_bool(kAltitudeParamValueUsesLineColor, "Use Line Color", true, *groups[1]);
    define_altitude_colour(kAltitudeParamValueColor, kTextColorLabel, palette::kAccentBlue,
                           line_colour, *groups[1]);

    const bool unit_colour =
        define_altitude_bool(kAltitudeParamAxisUsesUnitColor, "Use Unit Color", true, *groups[3]);
    define_altitude_colour(kAltitudeParamAxisColor, kTextColorLabel, palette::kUnitText,
                           unit_colour, *groups[3]);
    // Option 0 follows the unit font; read maps option n to font n - 1, clamped to 0..3.
    auto* font =
        define_choice(d.desc, d.page, p + kAltitudeParamAxisFont, "Label Font", 0, 5, d.layout);
    font->appendOption(tr("Use Unit Font"));
    for (const char* family : kFontFamilies) {
        font->appendOption(family);
    }
    font->setParent(*groups[3]);
    auto* weight =
        define_choice(d.desc, d.page, p + kAltitudeParamAxisWeight, "Label Weight", 0, 4, d.layout);
    append_plain_options(
        *weight, {{"Use Unit Weight", true}, {"Regular", true}, {"Medium", true}, {"Bold", true}});
    weight->setParent(*groups[3]);
}

// The prefix is only local here. All fifteen handles are fetched, then the colour editors are
// synced to their switches.
void AltitudeTextParams::fetch(OFX::ParamSet& effect, EffectForm form) {
    const std::string prefix = altitude_param_prefix(form);
    for (std::size_t e = 0; e < kAltitudeTextElements.size(); ++e) {
        const std::string element = prefix + kAltitudeTextElements[e];
        positions[e] = effect.fetchDouble2DParam(element + kAltitudeParamPositionSuffix);
        alignments[e] = effect.fetchChoiceParam(element + kAltitudeParamAlignmentSuffix);
    }
    shows_value = effect.fetchBooleanParam(prefix + kAltitudeParamShowsValue);
    value_uses_line_color = effect.fetchBooleanParam(prefix + kAltitudeParamValueUsesLineColor);
    value_color = effect.fetchRGBAParam(prefix + kAltitudeParamValueColor);
    axis_font = effect.fetchChoiceParam(prefix + kAltitudeParamAxisFont);
    axis_weight = effect.fetchChoiceParam(prefix + kAltitudeParamAxisWeight);
    axis_uses_unit_color = effect.fetchBooleanParam(prefix + kAltitudeParamAxisUsesUnitColor);
    axis_color = effect.fetchRGBAParam(prefix + kAltitudeParamAxisColor);
    update_color_enablement();
}

// True only for the two use-colour switches under the form's prefix. A caller can test a changed
// key with it to know when update_color_enablement needs to run again.
bool AltitudeTextParams::is_color_switch(const std::string& key, EffectForm form) {
    return key == altitude_key(form, kAltitudeParamValueUsesLineColor) ||
           key == altitude_key(form, kAltitudeParamAxisUsesUnitColor);
}

// Returns early before fetch, while value_color is still null. Afterwards each colour is editable
// only while its switch currently reads off.
void AltitudeTextParams::update_color_enablement() const {
    if (value_color == nullptr) {
        return;
    }
    value_color->setEnabled(!value_uses_line_color->getValue());
    axis_color->setEnabled(!axis_uses_unit_color->getValue());
}

// A record that was never fetched leaves style untouched.
void AltitudeTextParams::read(double time, GaugeStyle& style) const {
    if (value_color == nullptr) {
        return;
    }
    for (std::size_t e = 0; e < positions.size(); ++e) {
        style.altitude_text_elements[e].offset = read_offset(positions[e], time);
        style.altitude_text_elements[e].alignment =
            std::clamp(alignments[e]->getValueAtTime(time), 0, 3);
    }
    style.altitude_shows_value = shows_value->getValueAtTime(time);
    style.value_uses_line_color = value_uses_line_color->getValueAtTime(time);
    style.axis_uses_unit_color = axis_uses_unit_color->getValueAtTime(time);
    const int font = axis_font->getValueAtTime(time);
    const int weight = axis_weight->getValueAtTime(time);
    // For example, weight option 3 (Bold) clears the follows flag and stores weight 2, while
    // option 0 sets the follows flag and stores 0.
    style.axis_font_follows_unit = font == 0;
    style.axis_weight_follows_unit = weight == 0;
    style.axis_font = std::clamp(font - 1, 0, 3);
    style.axis_weight = std::clamp(weight - 1, 0, 2);
    style.altitude_value_color = read_colour(value_color, time);
    style.axis_color = read_colour(axis_color, time);
}

} // namespace vtc
