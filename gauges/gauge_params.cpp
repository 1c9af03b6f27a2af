// The describe-in-context of a gauge effect, in the order the host shows the parameters.

#include "gauges/gauge_params.h"

#include <array>
#include <string>

#include "effect_services/params/definers.h"
#include "effect_services/params/effect_params.h"
#include "effect_services/params/kind_params.h"
#include "effect_services/params/param_names.h"
#include "render/records/gauge_kinds.h"
#include "render/records/palette.h"

namespace vtc {

using namespace params;
using namespace gauge_keys;

namespace {

// What the declarations ask of a kind, from its row of the kind table.
struct KindShape {
    explicit KindShape(GaugeKind k)
        : kind(k), facts(kGaugeKinds[static_cast<std::size_t>(k)]),
          route(facts.params == GaugeParamGroup::route),
          progress(facts.params == GaugeParamGroup::progress),
          weather(facts.params == GaugeParamGroup::weather),
          altitude(facts.params == GaugeParamGroup::altitude),
          clock(facts.params == GaugeParamGroup::clock) {}

    GaugeKind kind;
    const GaugeKindFacts& facts;
    bool route;
    bool progress;
    bool weather;
    bool altitude;
    bool clock;

    // Kinds that draw no label and unit texts.
    bool textless() const { return route || progress; }
    // Kinds without a label, unit or panel frame of their own to switch.
    bool frameless() const { return textless() || weather; }
    // Kinds shown bare by default: no label and no panel.
    bool bare() const { return textless() || clock; }
};

// A parameter of one of the flat groups, hidden when it does not apply.
template <typename Param>
Param* in_group(Param* param, const OFX::GroupParamDescriptor& group, bool hidden) {
    param->setParent(group);
    set_hidden_if(param, hidden);
    return param;
}

OFX::GroupParamDescriptor* define_weather_group(OFX::ImageEffectDescriptor& desc,
                                                OFX::PageParamDescriptor& page) {
    auto* group = define_group(desc, kWeatherGroup, "Weather", true, nullptr);
    auto* key = define_string(desc, page, kWeatherApiKey, "OpenWeather API Key", {});
    // Empty: hosts keep described defaults in their own files, outside the per-user key file. A
    // new instance fills an empty key from that file.
    key->setHint(tr("Requires OpenWeather One Call by Call access. Saved for the current system "
                    "user and reused by all Weather overlays."));
    key->setAnimates(false);
    key->setIsPersistant(false);
    key->setParent(*group);
    define_button(desc, page, kWeatherRefresh, "Refresh Weather", group);
    auto* status = define_string(desc, page, kWeatherStatus, "Weather Status",
                                 tr("Enter an OpenWeather API key."));
    make_status(*status);
    status->setParent(*group);
    auto* icon = define_choice(desc, page, kWeatherIcon, "Weather Icon", 0, 8, nullptr);
    append_labelled_options(*icon, {{"Automatic", true},
                                    {"Clear", true},
                                    {"Cloudy", true},
                                    {"Rain", true},
                                    {"Snow", true},
                                    {"Thunderstorm", true},
                                    {"Fog", true},
                                    {"Wind", true}});
    icon->setParent(*group);
    const std::array<std::array<const char*, 4>, 3> blocks{{
        {kWeatherTemperaturePosition, "Temperature Position", kWeatherTemperatureScale,
         "Temperature Size"},
        {kWeatherHumidityPosition, "Humidity Position", kWeatherHumidityScale, "Humidity Size"},
        {kWeatherIconPosition, "Icon Position", kWeatherIconScale, "Icon Size"},
    }};
    for (const auto& [position, position_label, scale, scale_label] : blocks) {
        define_offset(desc, page, position, position_label, 200.0, 100.0,
                      "X/Y offsets from the automatic Weather layout at 1920x1080.", nullptr)
            ->setParent(*group);
        define_overlay_double_param(desc, page, scale, scale_label, 1.0, 0.25, 4.0, nullptr)
            ->setParent(*group);
    }
    define_string(desc, page, kWeatherTemperatureText, "Temperature Override", {})
        ->setParent(*group);
    define_string(desc, page, kWeatherDetailText, "Detail Override", {})->setParent(*group);
    define_revision(desc, page, kWeatherRevision)->setParent(*group);
    return group;
}

struct Groups {
    OFX::GroupParamDescriptor* content;
    OFX::GroupParamDescriptor* typography;
    OFX::GroupParamDescriptor* appearance;
};

void define_content_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                           const KindShape& k, const OFX::GroupParamDescriptor& content) {
    in_group(define_label_language_param(desc, page, nullptr), content, k.route);
    auto* units = define_choice(desc, page, kUnits, kUnitsLabel, 0, 2, nullptr);
    append_labelled_options(*units, {{"Metric", true}, {"Imperial", true}});
    in_group(units, content, !gauge_kind_uses_units(k.kind));
    auto* unit = define_choice(desc, page, kProgressDistanceUnit, "Distance Unit", 1, 2, nullptr);
    unit->appendOption(tr("Meters (m)"), tr("Always display meters."));
    unit->appendOption(tr("Kilometers / Miles (km / mile)"),
                       tr("Display kilometers in Metric mode or miles in Imperial mode."));
    in_group(unit, content, !k.progress);
    if (k.progress) {
        auto* decimals =
            define_choice(desc, page, kProgressDecimalPlaces, kDecimalPlacesLabel, 0, 4, nullptr);
        append_labelled_options(*decimals,
                                {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}});
        decimals->setParent(content);
        auto* rounding = define_choice(desc, page, kProgressRounding, "Current Distance Rounding",
                                       0, 2, nullptr);
        append_labelled_options(*rounding, {{"Round", true}, {"Truncate", true}});
        rounding->setParent(content);
    }
    in_group(define_string(desc, page, kLabelOverride, "Label Text", {}), content, k.textless());
    in_group(define_string(desc, page, kUnitOverride, "Unit Text", {}), content, k.frameless());
    in_group(define_overlay_bool_param(desc, page, kShowsLabel, "Show Label", !k.bare(), nullptr),
             content, k.frameless());
    in_group(define_overlay_bool_param(desc, page, kShowsUnit, k.clock ? "Show AM/PM" : "Show Unit",
                                       unit_shown_by_default(k.kind), nullptr),
             content, k.frameless());
}

void define_typography_rows(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const KindShape& k, const OFX::GroupParamDescriptor& typography) {
    const std::string p = kTypographyPrefix;
    static constexpr std::array<std::string_view, 3> kScaleLabels{"Label Size", "Value Size",
                                                                  "Unit Size"};
    static constexpr std::array<std::string_view, 3> kFontLabels{"Label Font", "Value Font",
                                                                 "Unit Font"};
    static constexpr std::array<std::string_view, 3> kWeightLabels{"Label Weight", "Value Weight",
                                                                   "Unit Weight"};
    static constexpr std::array<int, 3> kFonts{0, 2, 0};
    for (std::size_t e = 0; e < 3; ++e) {
        in_group(define_overlay_double_param(desc, page, p + kGaugeParamTextScales[e],
                                             kScaleLabels[e], 1.0, 0.5, 4.0, nullptr),
                 typography, k.route);
    }
    for (std::size_t e = 0; e < 3; ++e) {
        in_group(define_overlay_font_family_param(desc, page, p + kGaugeParamFonts[e],
                                                  kFontLabels[e], kFonts[e], nullptr),
                 typography, k.route);
        in_group(define_overlay_font_weight_param(desc, page, p + kGaugeParamWeights[e],
                                                  kWeightLabels[e], nullptr),
                 typography, k.route);
    }
}

void define_appearance_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                              const KindShape& k, const OFX::GroupParamDescriptor& appearance) {
    auto* alignment = define_choice(desc, page, kAlignment, kTextAlignmentLabel, 0, 3, nullptr);
    append_labelled_options(*alignment, {{"Left", true}, {"Center", true}, {"Right", true}});
    in_group(alignment, appearance, k.facts.drawer != GaugeDrawer::text);
    const auto colour = [&](const char* key, std::string_view label, const Rgba& fallback,
                            bool hidden) {
        in_group(define_overlay_rgba_param(desc, page, key, label, fallback, nullptr), appearance,
                 hidden);
    };
    const auto number = [&](const char* key, std::string_view label, double fallback,
                            double minimum, double maximum, bool hidden) {
        in_group(define_overlay_double_param(desc, page, key, label, fallback, minimum, maximum,
                                             nullptr),
                 appearance, hidden);
    };
    const auto flag = [&](const char* key, std::string_view label, bool fallback, bool hidden) {
        in_group(define_overlay_bool_param(desc, page, key, label, fallback, nullptr), appearance,
                 hidden);
    };
    colour(kAccentColor, k.altitude ? "Completed Line Color" : "Value Color", k.facts.effect_accent,
           k.route);
    colour(kTextColor, "Label Color", palette::kLabelGrey, k.route);
    colour(kUnitColor, "Unit Color", palette::kUnitText, k.route);
    colour(kPanelColor, kPanelColorLabel, palette::kPanelInk, k.progress);
    colour(kPanelBorderColor, "Border Color", palette::kPanelBorder, k.frameless());
    flag(kShowsPanel, "Show Panel", !k.bare(), k.progress);
    flag(kShowsPanelBorder, "Show Border", false, k.frameless());
    flag(kShowsAccentLine, "Show Accent Line", false, k.frameless());
    number(kPanelOpacity, kPanelOpacityLabel, 0.82, 0.0, 1.0, k.progress);
    number(kPaddingScale, "Padding", 1.0, 0.5, 3.0, k.progress);
    number(kCornerRadius, "Corner Radius", 10.0, 0.0, 48.0, k.progress);
    number(kPanelBorderWidth, "Border Width", 1.0, 0.5, 12.0, k.frameless());
    number(kAccentLineWidth, "Accent Line Width", 3.0, 1.0, 16.0, k.frameless());
    number(kOpacity, "Opacity", 1.0, 0.0, 1.0, false);
}

// The clock format, the route look, the altitude chart and texts, the progress bar's look.
void define_kind_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                        const KindShape& k, const Groups& g) {
    if (k.clock) {
        auto* format = define_choice(desc, page, kClockFormat, "Clock Format", 0, 2, nullptr);
        format->appendOption("24h", tr("24-hour"));
        format->appendOption("12h", tr("12-hour"));
        format->setParent(*g.content);
    }
    const auto colour = [&](const char* key, std::string_view label, const Rgba& fallback) {
        define_overlay_rgba_param(desc, page, key, label, fallback, nullptr)
            ->setParent(*g.appearance);
    };
    const auto number = [&](const char* key, std::string_view label, double fallback,
                            double minimum, double maximum) {
        define_overlay_double_param(desc, page, key, label, fallback, minimum, maximum, nullptr)
            ->setParent(*g.appearance);
    };
    if (k.route) {
        colour(kRouteCompletedColor, "Completed Color", palette::kAccentBlue);
        colour(kRouteRemainingColor, "Remaining Color", palette::kRemainingTrack);
        colour(kRouteMarkerColor, "Arrow Color", palette::kAccentBlue);
        number(kRouteLineWidth, kLineWidthLabel, 5.5, 1.0, 32.0);
        number(kRouteMarkerSize, "Marker Size", 14.0, 2.0, 64.0);
    }
    if (k.altitude) {
        define_altitude_chart_params(desc, page, EffectForm::gauge, nullptr, nullptr);
        define_altitude_params(desc, page, nullptr, EffectForm::gauge, nullptr);
    }
    if (k.progress) {
        number(kProgressLengthScale, "Length", 1.0, 0.1, 2.0);
        colour(kProgressTrackColor, "Track Color", with_alpha(palette::kWhite, 0.5f));
        number(kProgressLineWidth, kLineWidthLabel, 14.0, 1.0, 32.0);
        number(kProgressKnobSize, "Knob Size", 28.0, 2.0, 64.0);
    }
}

void relabel(OFX::ImageEffectDescriptor& desc, const char* key, std::string_view english) {
    if (OFX::ParamDescriptor* param = desc.getParamDescriptor(key)) {
        set_translated_labels(*param, english);
    }
}

} // namespace

bool gauge_kind_uses_units(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    return facts != nullptr && facts->unit_system;
}

bool unit_shown_by_default(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    // The weather and time-and-date drawers have no unit of their own to show.
    return facts != nullptr && facts->unit_shown && facts->drawer != GaugeDrawer::weather &&
           facts->drawer != GaugeDrawer::time_date;
}

void describe_gauge_parameters(OFX::ImageEffectDescriptor& desc, GaugeKind kind) {
    const KindShape k(kind);
    define_output_clip(desc);
    auto& page = *desc.definePageParam(kParamPage);
    define_update_notice_params(desc, page);
    auto* regions_help = define_fit_data_params(desc, page);
    define_activity_start_params(desc, page, true);
    if (k.clock) {
        define_clock_calibration_params(desc, page);
    }
    OFX::GroupParamDescriptor* weather = k.weather ? define_weather_group(desc, page) : nullptr;

    const Groups g{define_group(desc, kContentGroup, "Content", true, nullptr),
                   define_group(desc, kTypographyGroup, "Typography", false, nullptr),
                   define_group(desc, kAppearanceGroup, "Appearance", false, nullptr)};
    set_hidden_if(g.content, k.route);
    set_hidden_if(g.typography, k.route);
    define_content_params(desc, page, k, *g.content);
    define_typography_rows(desc, page, k, *g.typography);
    define_appearance_params(desc, page, k, *g.appearance);
    define_kind_params(desc, page, k, g);

    define_weather_params(desc, page, *g.content, *g.typography, *g.appearance, kind,
                          EffectForm::gauge, nullptr);
    define_typography_params(desc, kind, EffectForm::gauge);
    if (k.progress) {
        // The shared relabelling keeps the overlay's "Progress Color"; here the value element
        // is the current distance. The label has no translation row and stays English.
        if (OFX::ParamDescriptor* accent = desc.getParamDescriptor(kAccentColor)) {
            accent->setLabels("Current Distance Color", "Current Distance Color",
                              "Current Distance Color");
        }
    }
    if (weather != nullptr) {
        weather->setParent(*g.content);
        relabel(desc, kLabelOverride, "Weather Title Text");
        relabel(desc, kWeatherTemperatureText, "Temperature Text");
        relabel(desc, kWeatherDetailText, "Weather Detail");
    }
    define_help_params(desc, page, *regions_help);
}

} // namespace vtc
