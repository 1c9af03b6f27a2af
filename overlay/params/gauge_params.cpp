// The per-gauge parameter families of the overlay.

#include <array>
#include <string>

#include "effect_services/params/effect_params.h"
#include "i18n/ui_language.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/params/overlay_params.h"
#include "overlay/params/param_names.h"

namespace vtc {

using namespace params;

namespace {

constexpr std::array<const char*, 3> kElements{"label", "value", "unit"};

// Default sizes of the label, value and unit texts, then their fonts, by drawer.
struct TypographyDefaults {
    std::array<double, 3> scales;
    std::array<int, 3> fonts;
};

TypographyDefaults typography_defaults(GaugeDrawer drawer) {
    switch (drawer) {
    case GaugeDrawer::text:
        return {{2.4, 32.0 / 23.0, 2.4}, {0, 2, 0}};
    case GaugeDrawer::route:
    case GaugeDrawer::altitude:
        return {{1.0, 1.0, 1.0}, {0, 2, 0}};
    case GaugeDrawer::progress:
        return {{4.0 / 3.0, 11.0 / 6.0, 4.0 / 3.0}, {0, 2, 0}};
    case GaugeDrawer::weather:
        return {{2.0, 42.0 / 23.0, 2.4}, {0, 0, 0}};
    case GaugeDrawer::time_date:
        return {{1.0, 1.08, 1.04}, {0, 2, 2}};
    }
    return {{2.4, 32.0 / 23.0, 2.4}, {0, 2, 0}};
}

// What the value colour paints, by drawer.
std::string_view value_color_label(GaugeDrawer drawer) {
    switch (drawer) {
    case GaugeDrawer::altitude:
        return "Completed Line Color";
    case GaugeDrawer::route:
        return "Completed Color";
    case GaugeDrawer::progress:
        return "Progress Color";
    case GaugeDrawer::text:
    case GaugeDrawer::weather:
    case GaugeDrawer::time_date:
        return "Value Color";
    }
    return "Value Color";
}

// One catalogue row's family while it is declared: its groups and the definers that name its
// parameters.
class GaugeFamily {
public:
    GaugeFamily(OFX::ImageEffectDescriptor& descriptor, OFX::PageParamDescriptor& controls,
                int row_index, UserLayout user_layout)
        : desc(descriptor), page(controls),
          row(kGaugeCatalogue.at(static_cast<std::size_t>(row_index))), kind(row.kind),
          layout(user_layout) {}

    OFX::ImageEffectDescriptor& desc;
    OFX::PageParamDescriptor& page;
    const GaugeCatalogueEntry& row;
    const GaugeKind kind;
    const UserLayout layout;
    // What the family holds besides the parameters of every gauge.
    const GaugeParamGroup kind_group = gauge_param_group(kind);
    const bool route = kind_group == GaugeParamGroup::route;
    const bool progress = kind_group == GaugeParamGroup::progress;
    const bool weather = kind_group == GaugeParamGroup::weather;
    const bool time_date = kind_group == GaugeParamGroup::time_date;
    const bool altitude = kind_group == GaugeParamGroup::altitude;
    const bool special = is_special_gauge_kind(kind);
    OFX::GroupParamDescriptor* group = nullptr;
    OFX::GroupParamDescriptor* content = nullptr;
    OFX::GroupParamDescriptor* typography = nullptr;
    OFX::GroupParamDescriptor* appearance = nullptr;

    std::string name(std::string_view suffix) const { return gauge_param_name(row, suffix); }

    OFX::BooleanParamDescriptor* flag(std::string_view suffix, std::string_view label,
                                      bool fallback, const OFX::GroupParamDescriptor& parent,
                                      bool hidden) const {
        auto* param = define_overlay_bool_param(desc, page, name(suffix), label, fallback, layout);
        param->setParent(parent);
        set_hidden_if(param, hidden);
        return param;
    }
    OFX::DoubleParamDescriptor* number(std::string_view suffix, std::string_view label,
                                       double fallback, double minimum, double maximum,
                                       const OFX::GroupParamDescriptor& parent, bool hidden) const {
        auto* param = define_overlay_double_param(desc, page, name(suffix), label, fallback,
                                                  minimum, maximum, layout);
        param->setParent(parent);
        set_hidden_if(param, hidden);
        return param;
    }
    OFX::RGBAParamDescriptor* colour(std::string_view suffix, std::string_view label,
                                     const Rgba& fallback, bool hidden) const {
        auto* param = define_overlay_rgba_param(desc, page, name(suffix), label, fallback, layout);
        param->setParent(*appearance);
        set_hidden_if(param, hidden);
        return param;
    }
    OFX::StringParamDescriptor* text(std::string_view suffix, std::string_view label,
                                     std::string_view fallback, bool hidden) const {
        auto* param = define_string(desc, page, name(suffix), label,
                                    preset_string_or(layout, name(suffix), str(fallback)));
        param->setParent(*content);
        set_hidden_if(param, hidden);
        return param;
    }
};

// The gauge's group under the selection, its switch and its placement.
void define_gauge_placement(GaugeFamily& f, const OFX::GroupParamDescriptor& selection_group) {
    f.group = define_group(f.desc, f.name(kGaugeParamGroup), f.row.name(), true, &selection_group);
    hide(*f.group);
    define_overlay_bool_param(f.desc, f.page, f.name(kGaugeParamEnabled), kGaugeParamEnabledLabel,
                              f.row.on, f.layout)
        ->setParent(*f.group);
    auto* position = f.desc.defineDouble2DParam(f.name(kGaugeParamPosition));
    set_translated_labels(*position, kPositionLabel);
    const LayoutPosition place =
        preset_position_or(f.layout, f.name(kGaugeParamPosition), {f.row.x, f.row.y});
    position->setDefault(clamp_double(place.x, 0.0, 1.0), clamp_double(place.y, 0.0, 1.0));
    position->setRange(0.0, 0.0, 1.0, 1.0);
    position->setDisplayRange(0.0, 0.0, 1.0, 1.0);
    position->setHint(tr(kPositionHint));
    position->setParent(*f.group);
    f.page.addChild(*position);
    define_overlay_double_param(f.desc, f.page, f.name(kGaugeParamScale), kScaleLabel, f.row.scale,
                                0.1, 4.0, f.layout)
        ->setParent(*f.group);

    const auto subgroup = [&](std::string_view suffix, std::string_view label) {
        return define_group(f.desc, f.name(suffix), label, false, f.group);
    };
    f.content = subgroup(kGaugeParamContentGroup, "Content");
    f.typography = subgroup(kGaugeParamTypographyGroup, "Typography");
    f.appearance = subgroup(kGaugeParamAppearanceGroup, "Appearance");
    set_hidden_if(f.content, f.route);
    set_hidden_if(f.typography, f.route);
}

// The clock format and the time-and-date switches.
void define_clock_params(GaugeFamily& f) {
    if (has_clock_format(f.kind_group)) {
        auto* format = define_choice(f.desc, f.page, f.name(kGaugeParamClockFormat), "Clock Format",
                                     0, 2, f.layout);
        format->appendOption("24h", tr("24-hour"));
        format->appendOption("12h", tr("12-hour"));
        format->setParent(*f.content);
    }
    if (f.time_date) {
        f.flag(kGaugeParamShowsElapsed, "Show Activity Time", true, *f.content, false);
        f.flag(kGaugeParamShowsClock, "Show Clock Time", true, *f.content, false);
        f.flag(kGaugeParamShowsDate, "Show Date", true, *f.content, false);
    }
}

// The label and unit texts and their switches.
void define_label_and_unit(GaugeFamily& f) {
    auto* label = f.text(kGaugeParamLabel, "Label Text", default_gauge_label(f.kind),
                         f.route || f.progress || f.time_date);
    if (f.weather) {
        set_translated_labels(*label, "Weather Title Text");
    }
    f.text(kGaugeParamUnit, "Unit Text", "", f.special);
    f.flag(kGaugeParamShowsLabel, "Show Label", !(f.route || f.time_date), *f.content, f.special);
    f.flag(kGaugeParamShowsUnit, f.kind == kGaugeClockTime ? "Show AM/PM" : "Show Unit",
           f.row.facts().unit_shown, *f.content, f.special);
}

// Opacity and the panel switches.
void define_panel_switches(GaugeFamily& f) {
    f.number(kGaugeParamOpacity, "Opacity", 1.0, 0.0, 1.0, *f.appearance, false);
    f.flag(kGaugeParamShowsPanel, "Show Panel", !(f.route || f.progress || f.time_date),
           *f.appearance, f.progress || f.time_date);
    f.flag(kGaugeParamShowsPanelBorder, "Show Border", f.weather || (!f.special && !f.altitude),
           *f.appearance, f.special);
    f.flag(kGaugeParamShowsAccentLine, "Show Accent Line", false, *f.appearance, f.special);
}

// Size, font and weight of the label, value and unit texts, and their alignment.
void define_typography(GaugeFamily& f) {
    const TypographyDefaults typo = typography_defaults(f.row.facts().drawer);
    const auto hidden = [&](std::size_t element) {
        return f.route || (f.time_date && element == 0);
    };
    static constexpr std::array<std::string_view, 3> kScaleLabels{"Label Size", "Value Size",
                                                                  "Unit Size"};
    static constexpr std::array<std::string_view, 3> kFontLabels{"Label Font", "Value Font",
                                                                 "Unit Font"};
    static constexpr std::array<std::string_view, 3> kWeightLabels{"Label Weight", "Value Weight",
                                                                   "Unit Weight"};
    for (std::size_t e = 0; e < 3; ++e) {
        f.number(kGaugeParamTextScales[e], kScaleLabels[e], typo.scales[e], 0.5, 4.0, *f.typography,
                 hidden(e));
    }
    for (std::size_t e = 0; e < 3; ++e) {
        auto* param = define_overlay_font_family_param(f.desc, f.page, f.name(kGaugeParamFonts[e]),
                                                       kFontLabels[e], typo.fonts[e], f.layout);
        param->setParent(*f.typography);
        set_hidden_if(param, hidden(e));
    }
    for (std::size_t e = 0; e < 3; ++e) {
        auto* param = define_overlay_font_weight_param(
            f.desc, f.page, f.name(kGaugeParamWeights[e]), kWeightLabels[e], f.layout);
        param->setParent(*f.typography);
        set_hidden_if(param, hidden(e));
    }
    auto* alignment = define_choice(f.desc, f.page, f.name(kGaugeParamAlignment),
                                    kTextAlignmentLabel, 0, 3, f.layout);
    append_labelled_options(*alignment, {{"Left", true}, {"Center", true}, {"Right", true}});
    alignment->setParent(*f.typography);
    set_hidden_if(alignment, f.special || f.altitude);
}

// The colours and the panel's metrics.
void define_colours_and_panel(GaugeFamily& f) {
    const bool plain_panel = f.progress || f.time_date;
    f.colour(kGaugeParamValueColor, value_color_label(f.row.facts().drawer), f.row.accent, false);
    f.colour(kGaugeParamLabelColor, "Label Color",
             f.progress ? palette::kWhite : palette::kLabelGrey, f.route || f.time_date);
    f.colour(kGaugeParamUnitColor, "Unit Color",
             plain_panel ? with_alpha(palette::kWhite, 0.9f) : palette::kUnitText, f.route);
    f.colour(kGaugeParamPanelColor, kPanelColorLabel, palette::kPanelInk, plain_panel);
    f.colour(kGaugeParamPanelBorderColor, "Border Color", palette::kPanelBorder, f.special);
    f.number(kGaugeParamPanelOpacity, kPanelOpacityLabel, 0.82, 0.0, 1.0, *f.appearance,
             plain_panel);
    f.number(kGaugeParamPaddingScale, "Padding", 1.0, 0.5, 3.0, *f.appearance, plain_panel);
    f.number(kGaugeParamCornerRadius, "Corner Radius", 10.0, 0.0, 48.0, *f.appearance, plain_panel);
    f.number(kGaugeParamPanelBorderWidth, "Border Width", 1.0, 0.5, 12.0, *f.appearance, f.special);
    f.number(kGaugeParamAccentLineWidth, "Accent Line Width", 3.0, 1.0, 16.0, *f.appearance,
             f.special);
    f.number(kGaugeParamLengthScale, "Length", f.progress ? 0.5 : 1.0, 0.1, 2.0, *f.appearance,
             !f.progress);
}

// The distance progress bar's unit, decimal places and rounding.
void define_progress_params(GaugeFamily& f) {
    if (!f.progress) {
        return;
    }
    auto* unit = define_choice(f.desc, f.page, f.name(kGaugeParamDistanceUnit), "Distance Unit", 1,
                               2, f.layout);
    unit->appendOption(tr("Meters (m)"), tr("Always display meters."));
    unit->appendOption(tr("Kilometers / Miles (km / mile)"),
                       tr("Display kilometers in Metric mode or miles in Imperial mode."));
    unit->setParent(*f.content);
    auto* decimals = define_choice(f.desc, f.page, f.name(kGaugeParamDistanceDecimalPlaces),
                                   kDecimalPlacesLabel, 0, 4, f.layout);
    append_labelled_options(*decimals,
                            {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}});
    decimals->setParent(*f.content);
    auto* rounding = define_choice(f.desc, f.page, f.name(kGaugeParamCurrentDistanceRounding),
                                   "Current Distance Rounding", 0, 2, f.layout);
    append_labelled_options(*rounding, {{"Round", true}, {"Truncate", true}});
    rounding->setParent(*f.content);
}

// The weather icon, placement and refresh controls of the overlay's weather gauge.
void define_weather_block(GaugeFamily& f) {
    auto* icon = define_choice(f.desc, f.page, f.name(kGaugeParamWeatherIcon), "Weather Icon", 0, 8,
                               f.layout);
    append_labelled_options(*icon, {{"Automatic", true},
                                    {"Clear", true},
                                    {"Cloudy", true},
                                    {"Rain", true},
                                    {"Snow", true},
                                    {"Thunderstorm", true},
                                    {"Fog", true},
                                    {"Wind", true}});
    icon->setParent(*f.content);

    struct Block {
        const char* position;
        std::string_view position_label;
        const char* scale;
        std::string_view scale_label;
    };
    const std::array<Block, 3> blocks{{
        {kGaugeParamTemperaturePosition, "Temperature Position", kGaugeParamTemperatureScale,
         "Temperature Size"},
        {kGaugeParamHumidityPosition, "Humidity Position", kGaugeParamHumidityScale,
         "Humidity Size"},
        {kGaugeParamIconPosition, "Icon Position", kGaugeParamIconScale, "Icon Size"},
    }};
    for (const auto& block : blocks) {
        define_overlay_weather_offset_param(f.desc, f.page, *f.content, block.position,
                                            block.position_label, f.layout);
        auto* scale = define_overlay_double_param(f.desc, f.page, f.name(block.scale),
                                                  block.scale_label, 1.0, 0.25, 4.0, f.layout);
        scale->setParent(*f.content);
    }

    define_button(f.desc, f.page, f.name(kGaugeParamWeatherRefresh), "Refresh Weather", f.content);
    auto* status = define_string(f.desc, f.page, f.name(kGaugeParamWeatherStatus), "Weather Status",
                                 tr("Enter an OpenWeather API key."));
    make_status(*status);
    status->setParent(*f.content);
    auto* revision = f.desc.defineIntParam(f.name(kGaugeParamWeatherRevision));
    revision->setDefault(0);
    revision->setAnimates(false);
    revision->setCacheInvalidation(OFX::eCacheInvalidateValueAll);
    revision->setIsSecret(true);
    revision->setParent(*f.content);
    f.page.addChild(*revision);
}

// The weather texts and key, on every row so that layouts share the keys; the temperature text
// is declared first and completed after the weather block.
void define_weather_texts(GaugeFamily& f) {
    auto* temperature = f.desc.defineStringParam(f.name(kGaugeParamWeatherTemperature));
    auto* key = f.desc.defineStringParam(f.name(kGaugeParamOpenWeatherApiKey));
    set_translated_labels(*key, "OpenWeather API Key");
    // Empty: a host keeps described defaults outside the per-user file. A new instance fills an
    // empty key from that file.
    key->setDefault(std::string());
    key->setHint(tr("OpenWeather One Call 4.0 API key with One Call by Call access. Saved for "
                    "the current system user and reused by new overlays."));
    key->setAnimates(false);
    key->setIsPersistant(false);
    key->setParent(*f.content);
    set_hidden_if(key, !f.weather);
    f.page.addChild(*key);
    if (f.weather) {
        define_weather_block(f);
    }
    set_translated_labels(*temperature, "Temperature Text");
    temperature->setDefault(preset_string_or(f.layout, f.name(kGaugeParamWeatherTemperature), {}));
    temperature->setParent(*f.content);
    set_hidden_if(temperature, !f.weather);
    f.page.addChild(*temperature);
    f.text(kGaugeParamWeatherDetail, "Weather Detail", "", !f.weather);
}

// The route look, on every row so that layouts share the keys; distance progress draws its track
// and knob with it.
void define_route_look(GaugeFamily& f) {
    const bool hidden = !has_track_look(f.kind_group);
    f.colour(kGaugeParamRouteRemainingColor, f.progress ? "Track Color" : "Remaining Color",
             f.progress ? with_alpha(palette::kWhite, 0.5f) : palette::kRemainingTrack, hidden);
    f.colour(kGaugeParamRouteMarkerColor, "Arrow Color", f.row.accent, !f.route);
    f.number(kGaugeParamRouteLineWidth, kLineWidthLabel, f.progress ? 14.0 : 5.5, 1.0, 32.0,
             *f.appearance, hidden);
    f.number(kGaugeParamRouteMarkerSize, f.progress ? "Knob Size" : "Marker Size",
             f.progress ? 28.0 : 14.0, 2.0, 64.0, *f.appearance, hidden);
}

} // namespace

OFX::Double2DParamDescriptor* define_overlay_weather_offset_param(
    OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
    const OFX::GroupParamDescriptor& content, std::string_view suffix, std::string_view label,
    UserLayout layout) {
    auto* param = define_offset(
        desc, page, gauge_param_name(catalogue_row(kGaugeWeather), suffix), label, 200.0, 100.0,
        "X/Y offsets from the automatic Weather layout at 1920x1080.", layout);
    param->setParent(content);
    return param;
}

void define_gauge_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                         const OFX::GroupParamDescriptor& selection_group, int row_index,
                         UserLayout layout) {
    GaugeFamily f(desc, page, row_index, layout);
    define_gauge_placement(f, selection_group);
    define_clock_params(f);
    define_label_and_unit(f);
    define_panel_switches(f);
    define_typography(f);
    define_colours_and_panel(f);
    define_progress_params(f);
    define_weather_texts(f);
    define_route_look(f);
    if (f.altitude) {
        define_altitude_chart_params(desc, page, EffectForm::overlay, f.group, layout);
        define_altitude_params(desc, page, f.group, EffectForm::overlay, layout);
    }
    define_weather_params(desc, page, *f.content, *f.typography, *f.appearance, f.kind,
                          EffectForm::overlay, layout);
    define_typography_params(desc, f.kind, EffectForm::overlay);
}

} // namespace vtc
