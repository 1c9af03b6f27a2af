#include "overlay/params/overlay_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "i18n/ui_language.h"
#include "session/project_data_store.h"
#include "session/user_settings.h"

namespace vtc {

namespace {

constexpr std::string_view kPositionHint =
    "Normalized position: X 0 is left, Y 0 is top; 0.5 is the center.";
constexpr std::string_view kSceneHint =
    "Apply a scene layout while keeping colors, text and existing keyframes. Choose FIT first: "
    "RPM cadence selects speed; otherwise pace.";
constexpr std::string_view kClockZoneHint =
    "Follow Activity File uses the FIT time zone, or the computer time zone at the activity date "
    "when missing. Choose a UTC offset from the menu to override both, including daylight saving "
    "time at the activity date. Fixed UTC Offset uses the custom minutes below.";
constexpr std::string_view kDiagnosticsHint =
    "Sends limited error reports with stack addresses, app/host/OS versions and render details. "
    "No FIT data, GPS positions or full paths are sent. Turn off to stop reports on this "
    "computer.";

constexpr std::array<const char*, 4> kFontFamilies{"Helvetica Neue", "Avenir Next", "Menlo",
                                                   "Arial"};
constexpr std::array<const char*, 3> kFontWeights{"Regular", "Medium", "Bold"};
constexpr std::array<const char*, 3> kElements{"label", "value", "unit"};

std::string tr(std::string_view english) {
    return translate_current(english);
}

std::string str(std::string_view text) {
    return std::string(text);
}

int clamp_int(std::int64_t value, int minimum, int maximum) {
    return static_cast<int>(std::clamp<std::int64_t>(value, minimum, maximum));
}

// NaN never reaches a default: it falls back to the minimum.
double clamp_double(double value, double minimum, double maximum) {
    if (std::isnan(value)) {
        return minimum;
    }
    return std::clamp(value, minimum, maximum);
}

template <typename T>
const T* preset_entry(UserLayout layout, std::string_view key) {
    if (layout == nullptr) {
        return nullptr;
    }
    const auto it = layout->find(std::string(key));
    if (it == layout->end()) {
        return nullptr;
    }
    return std::get_if<T>(&it->second);
}

void hide(OFX::ParamDescriptor& param) {
    param.setIsSecret(true);
}

// The chunk flags of the hidden project-data and snapshot strings.
void make_hidden_store(OFX::StringParamDescriptor& param) {
    param.setAnimates(false);
    param.setEvaluateOnChange(false);
    param.setCanUndo(false);
    param.setIsPersistant(true);
    param.setIsSecret(true);
}

OFX::PushButtonParamDescriptor* define_button(OFX::ImageEffectDescriptor& desc,
                                              OFX::PageParamDescriptor& page,
                                              const std::string& key, std::string_view label,
                                              const OFX::GroupParamDescriptor* group) {
    auto* param = desc.definePushButtonParam(key);
    set_translated_labels(*param, label);
    if (group != nullptr) {
        param->setParent(*group);
    }
    page.addChild(*param);
    return param;
}

OFX::StringParamDescriptor* define_string(OFX::ImageEffectDescriptor& desc,
                                          OFX::PageParamDescriptor& page, const std::string& key,
                                          std::string_view label, const std::string& value) {
    auto* param = desc.defineStringParam(key);
    set_translated_labels(*param, label);
    param->setDefault(value);
    page.addChild(*param);
    return param;
}

// A read-only status line.
void make_status(OFX::StringParamDescriptor& param) {
    param.setStringType(OFX::eStringTypeSingleLine);
    param.setAnimates(false);
    param.setEvaluateOnChange(false);
    param.setEnabled(false);
}

// A hidden revision counter that makes the host re-render when it changes.
OFX::IntParamDescriptor* define_revision(OFX::ImageEffectDescriptor& desc,
                                         OFX::PageParamDescriptor& page, const std::string& key) {
    auto* param = desc.defineIntParam(key);
    param->setDefault(0);
    param->setAnimates(false);
    param->setCacheInvalidation(OFX::eCacheInvalidateValueAll);
    param->setIsSecret(true);
    page.addChild(*param);
    return param;
}

OFX::GroupParamDescriptor* define_group(OFX::ImageEffectDescriptor& desc, const std::string& key,
                                        std::string_view label, bool open,
                                        const OFX::GroupParamDescriptor* parent) {
    auto* group = desc.defineGroupParam(key);
    set_translated_labels(*group, label);
    group->setOpen(open);
    if (parent != nullptr) {
        group->setParent(*parent);
    }
    return group;
}

struct Option {
    std::string_view text;
    bool translated;
};

// Options whose text doubles as their label (a hint line each).
void append_labelled_options(OFX::ChoiceParamDescriptor& choice,
                             std::initializer_list<Option> options) {
    for (const auto& option : options) {
        const std::string text = option.translated ? tr(option.text) : str(option.text);
        choice.appendOption(text, text);
    }
}

// Options without labels: the hint stays untouched.
void append_plain_options(OFX::ChoiceParamDescriptor& choice,
                          std::initializer_list<Option> options) {
    for (const auto& option : options) {
        choice.appendOption(option.translated ? tr(option.text) : str(option.text));
    }
}

OFX::ChoiceParamDescriptor* define_choice(OFX::ImageEffectDescriptor& desc,
                                          OFX::PageParamDescriptor& page, const std::string& key,
                                          std::string_view label, int fallback, int option_count,
                                          UserLayout layout) {
    auto* param = desc.defineChoiceParam(key);
    set_translated_labels(*param, label);
    param->setDefault(clamp_int(preset_choice_or(layout, key, fallback), 0, option_count - 1));
    page.addChild(*param);
    return param;
}

OFX::Double2DParamDescriptor* define_offset(OFX::ImageEffectDescriptor& desc,
                                            OFX::PageParamDescriptor& page, const std::string& key,
                                            std::string_view label, double limit,
                                            double display_limit, std::string_view hint,
                                            UserLayout layout) {
    auto* param = desc.defineDouble2DParam(key);
    set_translated_labels(*param, label);
    const LayoutPosition value = preset_position_or(layout, key, {0.0, 0.0});
    param->setDefault(clamp_double(value.x, -limit, limit), clamp_double(value.y, -limit, limit));
    param->setRange(-limit, -limit, limit, limit);
    param->setDisplayRange(-display_limit, -display_limit, display_limit, display_limit);
    param->setHint(tr(hint));
    page.addChild(*param);
    return param;
}

void set_group(OFX::ParamDescriptor* param, const OFX::GroupParamDescriptor& group) {
    if (param != nullptr) {
        param->setParent(group);
    }
}

void set_hidden_if(OFX::ParamDescriptor* param, bool hidden) {
    if (param != nullptr && hidden) {
        param->setIsSecret(true);
    }
}

// Per-kind defaults of the typography rows: label, value, unit scale, then fonts.
struct TypographyDefaults {
    std::array<double, 3> scales;
    std::array<int, 3> fonts;
};

TypographyDefaults typography_defaults(GaugeKind kind) {
    switch (kind) {
    case kGaugeRoute:
    case kGaugeAltitude:
        return {{1.0, 1.0, 1.0}, {0, 2, 0}};
    case kGaugeTopProgress:
        return {{4.0 / 3.0, 11.0 / 6.0, 4.0 / 3.0}, {0, 2, 0}};
    case kGaugeWeather:
        return {{2.0, 42.0 / 23.0, 2.4}, {0, 0, 0}};
    case kGaugeTimeDate:
        return {{1.0, 1.08, 1.04}, {0, 2, 2}};
    default:
        return {{2.4, 32.0 / 23.0, 2.4}, {0, 2, 0}};
    }
}

std::string_view value_color_label(GaugeKind kind) {
    switch (kind) {
    case kGaugeAltitude:
        return "Completed Line Color";
    case kGaugeRoute:
        return "Completed Color";
    case kGaugeTopProgress:
        return "Progress Color";
    default:
        return "Value Color";
    }
}

// The weather icon, placement and refresh controls of the overlay's weather gauge.
void define_weather_block(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                          const OFX::GroupParamDescriptor& content, UserLayout layout) {
    const auto& row = kGaugeCatalogue[23];
    auto* icon = define_choice(desc, page, gauge_param_name(row, "weather_icon"), "Weather Icon", 0,
                               8, layout);
    append_labelled_options(*icon, {{"Automatic", true},
                                    {"Clear", true},
                                    {"Cloudy", true},
                                    {"Rain", true},
                                    {"Snow", true},
                                    {"Thunderstorm", true},
                                    {"Fog", true},
                                    {"Wind", true}});
    icon->setParent(content);

    const std::array<std::array<std::string_view, 4>, 3> blocks{{
        {"temperature_position", "Temperature Position", "temperature_scale", "Temperature Size"},
        {"humidity_position", "Humidity Position", "humidity_scale", "Humidity Size"},
        {"icon_position", "Icon Position", "icon_scale", "Icon Size"},
    }};
    for (const auto& block : blocks) {
        auto* offset =
            define_overlay_weather_offset_param(desc, page, content, block[0], block[1], layout);
        (void)offset;
        auto* scale = define_overlay_double_param(desc, page, gauge_param_name(row, block[2]),
                                                  block[3], 1.0, 0.25, 4.0, layout);
        scale->setParent(content);
    }

    define_button(desc, page, "gauge.weather.refresh", "Refresh Weather", &content);
    auto* status = define_string(desc, page, "gauge.weather.status", "Weather Status",
                                 tr("Enter an OpenWeather API key."));
    make_status(*status);
    status->setParent(content);
    auto* revision = desc.defineIntParam("gauge.weather.revision");
    revision->setDefault(0);
    revision->setAnimates(false);
    revision->setCacheInvalidation(OFX::eCacheInvalidateValueAll);
    revision->setIsSecret(true);
    revision->setParent(content);
    page.addChild(*revision);
}

// The altitude chart group of the overlay's altitude gauge.
void define_altitude_chart(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                           const OFX::GroupParamDescriptor& gauge_group, UserLayout layout) {
    const auto& row = kGaugeCatalogue[2];
    auto* group =
        define_group(desc, "gauge.altitude.altitude_group", "Altitude Chart", true, &gauge_group);
    const auto number = [&](std::string_view suffix, std::string_view label, double fallback,
                            double minimum, double maximum) {
        define_overlay_double_param(desc, page, gauge_param_name(row, suffix), label, fallback,
                                    minimum, maximum, layout)
            ->setParent(*group);
    };
    const auto colour = [&](std::string_view suffix, std::string_view label,
                            std::array<float, 4> fallback) {
        define_overlay_rgba_param(desc, page, gauge_param_name(row, suffix), label, fallback,
                                  layout)
            ->setParent(*group);
    };
    const auto integer = [&](std::string_view suffix, std::string_view label, int fallback) {
        define_overlay_int_param(desc, page, gauge_param_name(row, suffix), label, 1, 12, fallback,
                                 layout)
            ->setParent(*group);
    };
    const auto flag = [&](std::string_view suffix, std::string_view label) {
        define_overlay_bool_param(desc, page, gauge_param_name(row, suffix), label, true, layout)
            ->setParent(*group);
    };
    number("altitude_width_scale", "Chart Width", 1.0, 0.25, 4.0);
    number("altitude_height_scale", "Chart Height", 1.0, 0.25, 4.0);
    number("altitude_axis_label_scale", "Axis Label Size", 1.0, 0.5, 4.0);
    colour("altitude_remaining_color", "Remaining Line Color", {1.0f, 1.0f, 1.0f, 0.35f});
    colour("altitude_fill_color", "Fill Color", {0.16f, 0.82f, 0.98f, 1.0f});
    colour("altitude_grid_color", "Grid Color", {1.0f, 1.0f, 1.0f, 0.22f});
    colour("altitude_cursor_color", "Cursor Color", {1.0f, 1.0f, 1.0f, 1.0f});
    number("altitude_line_width", "Line Width", 4.0, 1.0, 32.0);
    number("altitude_cursor_size", "Cursor Size", 14.0, 2.0, 64.0);
    number("altitude_fill_opacity", "Fill Opacity", 0.18, 0.0, 1.0);
    number("altitude_grid_opacity", "Grid Opacity", 0.35, 0.0, 1.0);
    number("altitude_vertical_padding", "Vertical Padding", 0.12, 0.0, 1.0);
    number("altitude_minimum_range", "Minimum Range (m)", 50.0, 1.0, 1000.0);
    integer("altitude_grid_rows", "Grid Rows", 3);
    integer("altitude_grid_columns", "Grid Columns", 4);
    flag("altitude_shows_fill", "Show Fill");
    flag("altitude_shows_grid", "Show Grid");
    flag("altitude_shows_cursor", "Show Cursor");
    flag("altitude_shows_min_max", "Show Min / Max");
    flag("altitude_shows_time_labels", "Show Distance Labels");
}

} // namespace

OFX::Double2DParamDescriptor* define_overlay_weather_offset_param(
    OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
    const OFX::GroupParamDescriptor& content, std::string_view suffix, std::string_view label,
    UserLayout layout) {
    auto* param =
        define_offset(desc, page, "gauge.weather." + str(suffix), label, 200.0, 100.0,
                      "X/Y offsets from the automatic Weather layout at 1920x1080.", layout);
    param->setParent(content);
    return param;
}

bool preset_bool_or(UserLayout layout, std::string_view key, bool fallback) {
    const auto* value = preset_entry<bool>(layout, key);
    return value != nullptr ? *value : fallback;
}

std::int32_t preset_choice_or(UserLayout layout, std::string_view key, std::int32_t fallback) {
    const auto* value = preset_entry<std::int32_t>(layout, key);
    return value != nullptr ? *value : fallback;
}

double preset_number_or(UserLayout layout, std::string_view key, double fallback) {
    const auto* value = preset_entry<double>(layout, key);
    return value != nullptr ? *value : fallback;
}

LayoutPosition preset_position_or(UserLayout layout, std::string_view key,
                                  LayoutPosition fallback) {
    const auto* value = preset_entry<LayoutPosition>(layout, key);
    return value != nullptr ? *value : fallback;
}

LayoutColor preset_colour_or(UserLayout layout, std::string_view key, LayoutColor fallback) {
    const auto* value = preset_entry<LayoutColor>(layout, key);
    return value != nullptr ? *value : fallback;
}

std::string preset_string_or(UserLayout layout, std::string_view key, std::string fallback) {
    const auto* value = preset_entry<std::string>(layout, key);
    return value != nullptr ? *value : std::move(fallback);
}

void set_translated_labels(OFX::ParamDescriptor& param, std::string_view english) {
    const std::string label = tr(english);
    param.setLabels(label, label, label);
}

OFX::BooleanParamDescriptor* define_overlay_bool_param(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page,
                                                       const std::string& key,
                                                       std::string_view label, bool fallback,
                                                       UserLayout layout) {
    auto* param = desc.defineBooleanParam(key);
    set_translated_labels(*param, label);
    param->setDefault(preset_bool_or(layout, key, fallback));
    page.addChild(*param);
    return param;
}

OFX::IntParamDescriptor* define_overlay_int_param(OFX::ImageEffectDescriptor& desc,
                                                  OFX::PageParamDescriptor& page,
                                                  const std::string& key, std::string_view label,
                                                  int minimum, int maximum, int fallback,
                                                  UserLayout layout) {
    auto* param = desc.defineIntParam(key);
    set_translated_labels(*param, label);
    param->setDefault(clamp_int(preset_choice_or(layout, key, fallback), minimum, maximum));
    param->setRange(minimum, maximum);
    param->setDisplayRange(minimum, maximum);
    param->setAnimates(false);
    page.addChild(*param);
    return param;
}

OFX::DoubleParamDescriptor*
define_overlay_double_param(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const std::string& key, std::string_view label, double fallback,
                            double minimum, double maximum, UserLayout layout) {
    auto* param = desc.defineDoubleParam(key);
    set_translated_labels(*param, label);
    param->setDefault(clamp_double(preset_number_or(layout, key, fallback), minimum, maximum));
    param->setRange(minimum, maximum);
    param->setDisplayRange(minimum, maximum);
    page.addChild(*param);
    return param;
}

OFX::RGBAParamDescriptor* define_overlay_rgba_param(OFX::ImageEffectDescriptor& desc,
                                                    OFX::PageParamDescriptor& page,
                                                    const std::string& key, std::string_view label,
                                                    const std::array<float, 4>& fallback,
                                                    UserLayout layout) {
    auto* param = desc.defineRGBAParam(key);
    set_translated_labels(*param, label);
    const LayoutColor colour =
        preset_colour_or(layout, key,
                         {static_cast<double>(fallback[0]), static_cast<double>(fallback[1]),
                          static_cast<double>(fallback[2]), static_cast<double>(fallback[3])});
    param->setDefault(clamp_double(colour.red, 0.0, 1.0), clamp_double(colour.green, 0.0, 1.0),
                      clamp_double(colour.blue, 0.0, 1.0), clamp_double(colour.alpha, 0.0, 1.0));
    page.addChild(*param);
    return param;
}

OFX::ChoiceParamDescriptor* define_overlay_font_family_param(OFX::ImageEffectDescriptor& desc,
                                                             OFX::PageParamDescriptor& page,
                                                             const std::string& key,
                                                             std::string_view label, int fallback,
                                                             UserLayout layout) {
    auto* param = define_choice(desc, page, key, label, fallback, 4, layout);
    for (const char* family : kFontFamilies) {
        param->appendOption(family, family);
    }
    return param;
}

OFX::ChoiceParamDescriptor* define_overlay_font_weight_param(OFX::ImageEffectDescriptor& desc,
                                                             OFX::PageParamDescriptor& page,
                                                             const std::string& key,
                                                             std::string_view label,
                                                             UserLayout layout) {
    auto* param = define_choice(desc, page, key, label, 2, 3, layout);
    for (const char* weight : kFontWeights) {
        const std::string text = tr(weight);
        param->appendOption(text, text);
    }
    return param;
}

OFX::GroupParamDescriptor* define_update_notice_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page) {
    auto* group = define_group(desc, "update.available", "New version: ", true, nullptr);
    hide(*group);
    auto* open =
        define_button(desc, page, "update.open_manager", "Open Manager to Update...", group);
    open->setHint(tr("Save your project and quit DaVinci Resolve before updating the plugin in "
                     "the manager. Restart Resolve after the update."));
    return group;
}

void define_gauge_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                         const OFX::GroupParamDescriptor& selection_group, int row_index,
                         UserLayout layout) {
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));
    const GaugeKind kind = row.kind;
    const bool route = kind == kGaugeRoute;
    const bool progress = kind == kGaugeTopProgress;
    const bool weather = kind == kGaugeWeather;
    const bool time_date = kind == kGaugeTimeDate;
    const bool altitude = kind == kGaugeAltitude;
    const bool special = is_special_gauge_kind(kind);
    const auto name = [&](std::string_view suffix) { return gauge_param_name(row, suffix); };

    // 1-3: the gauge group, switch and placement.
    auto* gauge_group = define_group(desc, name("group"), row.label, true, &selection_group);
    hide(*gauge_group);
    define_overlay_bool_param(desc, page, name("enabled"), "Show Gauge", row.on, layout)
        ->setParent(*gauge_group);
    auto* position = desc.defineDouble2DParam(name("position"));
    set_translated_labels(*position, "Position");
    const LayoutPosition place = preset_position_or(layout, name("position"), {row.x, row.y});
    position->setDefault(clamp_double(place.x, 0.0, 1.0), clamp_double(place.y, 0.0, 1.0));
    position->setRange(0.0, 0.0, 1.0, 1.0);
    position->setDisplayRange(0.0, 0.0, 1.0, 1.0);
    position->setHint(tr(kPositionHint));
    position->setParent(*gauge_group);
    page.addChild(*position);
    define_overlay_double_param(desc, page, name("scale"), "Scale", row.scale, 0.1, 4.0, layout)
        ->setParent(*gauge_group);

    const auto subgroup = [&](std::string_view suffix, std::string_view label) {
        return define_group(desc, name(suffix), label, false, gauge_group);
    };
    auto* content = subgroup("content_group", "Content");
    auto* typography = subgroup("typography_group", "Typography");
    auto* appearance = subgroup("appearance_group", "Appearance");
    set_hidden_if(content, route);
    set_hidden_if(typography, route);

    const auto flag = [&](std::string_view suffix, std::string_view label, bool fallback,
                          const OFX::GroupParamDescriptor& group, bool hidden) {
        auto* param = define_overlay_bool_param(desc, page, name(suffix), label, fallback, layout);
        param->setParent(group);
        set_hidden_if(param, hidden);
        return param;
    };
    const auto number = [&](std::string_view suffix, std::string_view label, double fallback,
                            double minimum, double maximum, const OFX::GroupParamDescriptor& group,
                            bool hidden) {
        auto* param = define_overlay_double_param(desc, page, name(suffix), label, fallback,
                                                  minimum, maximum, layout);
        param->setParent(group);
        set_hidden_if(param, hidden);
        return param;
    };
    const auto colour = [&](std::string_view suffix, std::string_view label,
                            std::array<float, 4> fallback, bool hidden) {
        auto* param = define_overlay_rgba_param(desc, page, name(suffix), label, fallback, layout);
        param->setParent(*appearance);
        set_hidden_if(param, hidden);
        return param;
    };
    const auto text = [&](std::string_view suffix, std::string_view label,
                          std::string_view fallback, bool hidden) {
        auto* param = define_string(desc, page, name(suffix), label,
                                    preset_string_or(layout, name(suffix), str(fallback)));
        param->setParent(*content);
        set_hidden_if(param, hidden);
        return param;
    };

    // 4: clock format and the time-and-date switches.
    if (kind == kGaugeClockTime || time_date) {
        auto* format =
            define_choice(desc, page, name("clock_format"), "Clock Format", 0, 2, layout);
        format->appendOption("24h", tr("24-hour"));
        format->appendOption("12h", tr("12-hour"));
        format->setParent(*content);
    }
    if (time_date) {
        flag("shows_elapsed", "Show Activity Time", true, *content, false);
        flag("shows_clock", "Show Clock Time", true, *content, false);
        flag("shows_date", "Show Date", true, *content, false);
    }

    // 5: label and unit texts and their switches.
    auto* label =
        text("label", "Label Text", default_gauge_label(kind), route || progress || time_date);
    if (weather) {
        set_translated_labels(*label, "Weather Title Text");
    }
    text("unit", "Unit Text", "", special);
    flag("shows_label", "Show Label", !(route || time_date), *content, special);
    flag("shows_unit", kind == kGaugeClockTime ? "Show AM/PM" : "Show Unit",
         progress || weather || time_date || overlay_unit_shown_by_default(kind), *content,
         special);

    // 6: panel switches.
    number("opacity", "Opacity", 1.0, 0.0, 1.0, *appearance, false);
    flag("shows_panel", "Show Panel", !(route || progress || time_date), *appearance,
         progress || time_date);
    flag("shows_panel_border", "Show Border", weather || (!special && !altitude), *appearance,
         special);
    flag("shows_accent_line", "Show Accent Line", false, *appearance, special);

    // 7: typography.
    const TypographyDefaults typo = typography_defaults(kind);
    const auto typography_hidden = [&](std::size_t element) {
        return route || (time_date && element == 0);
    };
    static constexpr std::array<std::string_view, 3> kScaleLabels{"Label Size", "Value Size",
                                                                  "Unit Size"};
    static constexpr std::array<std::string_view, 3> kFontLabels{"Label Font", "Value Font",
                                                                 "Unit Font"};
    static constexpr std::array<std::string_view, 3> kWeightLabels{"Label Weight", "Value Weight",
                                                                   "Unit Weight"};
    for (std::size_t e = 0; e < 3; ++e) {
        number(str(kElements[e]) + "_scale", kScaleLabels[e], typo.scales[e], 0.5, 4.0, *typography,
               typography_hidden(e));
    }
    for (std::size_t e = 0; e < 3; ++e) {
        auto* param = define_overlay_font_family_param(
            desc, page, name(str(kElements[e]) + "_font"), kFontLabels[e], typo.fonts[e], layout);
        param->setParent(*typography);
        set_hidden_if(param, typography_hidden(e));
    }
    for (std::size_t e = 0; e < 3; ++e) {
        auto* param = define_overlay_font_weight_param(
            desc, page, name(str(kElements[e]) + "_weight"), kWeightLabels[e], layout);
        param->setParent(*typography);
        set_hidden_if(param, typography_hidden(e));
    }
    auto* alignment = define_choice(desc, page, name("alignment"), "Text Alignment", 0, 3, layout);
    append_labelled_options(*alignment, {{"Left", true}, {"Center", true}, {"Right", true}});
    alignment->setParent(*typography);
    set_hidden_if(alignment, special || altitude);

    // 8: colours and panel metrics.
    colour("value_color", value_color_label(kind), row.accent, false);
    colour("label_color", "Label Color",
           progress ? std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}
                    : std::array<float, 4>{0.74f, 0.8f, 0.86f, 1.0f},
           route || time_date);
    colour("unit_color", "Unit Color",
           progress || time_date ? std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.9f}
                                 : std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.75f},
           route);
    colour("panel_color", "Panel Color", {0.035f, 0.045f, 0.06f, 1.0f}, progress || time_date);
    colour("panel_border_color", "Border Color", {1.0f, 1.0f, 1.0f, 0.16f}, special);
    number("panel_opacity", "Panel Opacity", 0.82, 0.0, 1.0, *appearance, progress || time_date);
    number("padding_scale", "Padding", 1.0, 0.5, 3.0, *appearance, progress || time_date);
    number("corner_radius", "Corner Radius", 10.0, 0.0, 48.0, *appearance, progress || time_date);
    number("panel_border_width", "Border Width", 1.0, 0.5, 12.0, *appearance, special);
    number("accent_line_width", "Accent Line Width", 3.0, 1.0, 16.0, *appearance, special);
    number("length_scale", "Length", progress ? 0.5 : 1.0, 0.1, 2.0, *appearance, !progress);

    // 9: distance progress.
    if (progress) {
        auto* unit =
            define_choice(desc, page, name("distance_unit"), "Distance Unit", 1, 2, layout);
        unit->appendOption(tr("Meters (m)"), tr("Always display meters."));
        unit->appendOption(tr("Kilometers / Miles (km / mile)"),
                           tr("Display kilometers in Metric mode or miles in Imperial mode."));
        unit->setParent(*content);
        auto* decimals = define_choice(desc, page, name("distance_decimal_places"),
                                       "Decimal Places", 0, 4, layout);
        append_labelled_options(*decimals,
                                {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}});
        decimals->setParent(*content);
        auto* rounding = define_choice(desc, page, name("current_distance_rounding"),
                                       "Current Distance Rounding", 0, 2, layout);
        append_labelled_options(*rounding, {{"Round", true}, {"Truncate", true}});
        rounding->setParent(*content);
    }

    // 10: weather texts; the temperature text is declared first, completed after the block.
    auto* temperature = desc.defineStringParam(name("weather_temperature"));
    auto* key = desc.defineStringParam(name("openweather_api_key"));
    set_translated_labels(*key, "OpenWeather API Key");
    key->setDefault(weather ? read_openweather_api_key().value_or(std::string()) : std::string());
    key->setHint(tr("OpenWeather One Call 4.0 API key with One Call by Call access. Saved for "
                    "the current system user and reused by new overlays."));
    key->setAnimates(false);
    key->setIsPersistant(false);
    key->setParent(*content);
    set_hidden_if(key, !weather);
    page.addChild(*key);
    if (weather) {
        define_weather_block(desc, page, *content, layout);
    }
    set_translated_labels(*temperature, "Temperature Text");
    temperature->setDefault(preset_string_or(layout, name("weather_temperature"), {}));
    temperature->setParent(*content);
    set_hidden_if(temperature, !weather);
    page.addChild(*temperature);
    text("weather_detail", "Weather Detail", "", !weather);

    // 11: route look, present on every row so layouts share the keys.
    const bool route_look_hidden = !(route || progress);
    colour("route_remaining_color", progress ? "Track Color" : "Remaining Color",
           progress ? std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.5f}
                    : std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.35f},
           route_look_hidden);
    colour("route_marker_color", "Arrow Color", row.accent, !route);
    number("route_line_width", "Line Width", progress ? 14.0 : 5.5, 1.0, 32.0, *appearance,
           route_look_hidden);
    number("route_marker_size", progress ? "Knob Size" : "Marker Size", progress ? 28.0 : 14.0, 2.0,
           64.0, *appearance, route_look_hidden);

    // 12-14.
    if (altitude) {
        define_altitude_chart(desc, page, *gauge_group, layout);
        define_altitude_params(desc, page, gauge_group, true, layout);
    }
    define_weather_params(desc, page, *content, *typography, *appearance, kind, name("settings."),
                          layout);
    define_typography_params(desc, kind, name(""));
}

void define_weather_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                           const OFX::GroupParamDescriptor& content,
                           const OFX::GroupParamDescriptor& typography,
                           const OFX::GroupParamDescriptor& appearance, GaugeKind kind,
                           const std::string& prefix, UserLayout layout) {
    const bool overlay = prefix.rfind("gauge.", 0) == 0;
    constexpr std::string_view kSettings = "settings.";

    // 1: the weather text blocks move to Typography, with element-specific labels.
    if (kind == kGaugeWeather) {
        const std::string base = overlay && prefix.size() >= kSettings.size()
                                     ? prefix.substr(0, prefix.size() - kSettings.size())
                                     : std::string("weather.");
        for (const char* suffix : {"temperature_position", "temperature_scale", "humidity_position",
                                   "humidity_scale", "icon_position", "icon_scale"}) {
            set_group(desc.getParamDescriptor(base + suffix), typography);
        }
        if (auto* param = desc.getParamDescriptor(base + "humidity_position")) {
            set_translated_labels(*param, "Weather Detail Position");
        }
        const std::string scale_hint =
            tr("Multiplies the text size. 1 keeps the configured text size.");
        if (auto* param = desc.getParamDescriptor(base + "temperature_scale")) {
            set_translated_labels(*param, "Temperature Size Multiplier");
            param->setHint(scale_hint);
        }
        if (auto* param = desc.getParamDescriptor(base + "humidity_scale")) {
            set_translated_labels(*param, "Weather Detail Size Multiplier");
            param->setHint(scale_hint);
        }
    }

    // 2: element offsets and switches.
    const auto captions = element_captions(kind);
    const bool chart = kind == kGaugeRoute || kind == kGaugeAltitude;
    for (std::size_t e = 0; e < 3; ++e) {
        const std::string element = kElements[e];
        if (!chart && (kind != kGaugeWeather || e == 0)) {
            auto* offset = define_offset(
                desc, page, prefix + element + "_position", str(captions[e]) + " Position", 2000.0,
                200.0, "X/Y offsets from the automatic text layout at 1920x1080.", layout);
            offset->setParent(typography);
        }
        const bool all_switches = kind == kGaugeTopProgress || kind == kGaugeWeather;
        if (all_switches || (!chart && kind != kGaugeTimeDate && e == 1)) {
            define_overlay_bool_param(desc, page, prefix + "shows_" + element,
                                      "Show " + str(captions[e]), true, layout)
                ->setParent(content);
        }
    }

    // 3: the marker switch.
    if (kind == kGaugeWeather || kind == kGaugeRoute || kind == kGaugeTopProgress) {
        const std::string_view label = kind == kGaugeWeather ? "Show Weather Icon"
                                       : kind == kGaugeRoute ? "Show Arrow"
                                                             : "Show Knob";
        define_overlay_bool_param(desc, page, prefix + "shows_marker", label, true, layout)
            ->setParent(appearance);
    }

    // 4: the per-gauge unit system (overlay only; the gauge effects have "style.units").
    if (overlay && gauge_kind_has_unit_system(kind)) {
        auto* units = define_choice(desc, page, prefix + "units", "Units", 0, 3, layout);
        append_plain_options(*units,
                             {{"Follow Overlay", true}, {"Metric", true}, {"Imperial", true}});
        units->setParent(content);
    }

    // 5: decimal places.
    if (gauge_kind_has_decimal_places(kind)) {
        auto* decimals =
            define_choice(desc, page, prefix + "decimal_places", "Decimal Places", 0, 5, layout);
        append_plain_options(
            *decimals,
            {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}, {"3", false}});
        decimals->setParent(content);
    }
}

void define_altitude_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const OFX::GroupParamDescriptor* parent, bool overlay,
                            UserLayout layout) {
    const std::string p = overlay ? "gauge.altitude.altitude_" : "altitude.";
    auto* text_group = define_group(desc, p + "text_group", "Altitude Text", true, parent);

    static constexpr std::array<const char*, 4> kTextElements{"label", "value", "unit", "axis"};
    static constexpr std::array<std::string_view, 4> kCaptions{"Altitude Title", "Current Altitude",
                                                               "Altitude Unit", "Axis Labels"};
    std::array<OFX::GroupParamDescriptor*, 4> groups{};
    for (std::size_t e = 0; e < kTextElements.size(); ++e) {
        const std::string element = kTextElements[e];
        auto* group =
            define_group(desc, p + element + "_text_group", kCaptions[e], e == 1, text_group);
        groups[e] = group;
        std::vector<std::string> moved;
        if (element == "axis") {
            moved = {p + "axis_label_scale", p + "shows_min_max", p + "shows_time_labels"};
        } else {
            const std::string typo = overlay ? "gauge.altitude." : "typography.";
            moved = {typo + element + "_scale", typo + element + "_font",
                     typo + element + "_weight"};
            if (element != "value") {
                if (overlay) {
                    moved.push_back("gauge.altitude." + element);
                    moved.push_back("gauge.altitude.shows_" + element);
                    moved.push_back("gauge.altitude." + element + "_color");
                } else {
                    moved.push_back("content." + element + "_override");
                    moved.push_back("content.shows_" + element);
                    moved.push_back(element == "label" ? "style.text_color" : "style.unit_color");
                }
            }
        }
        for (const auto& key : moved) {
            set_group(desc.getParamDescriptor(key), *group);
        }
        define_offset(desc, page, p + element + "_position", "Position", 2000.0, 200.0,
                      "X/Y offsets from the automatic Altitude text layout at 1920x1080.", layout)
            ->setParent(*group);
        auto* align =
            define_choice(desc, page, p + element + "_alignment", "Text Alignment", 0, 4, layout);
        append_plain_options(
            *align, {{"Automatic", true}, {"Left", true}, {"Center", true}, {"Right", true}});
        align->setParent(*group);
    }

    // define_altitude_bool / define_altitude_colour: layout defaults under the prefix.
    const auto define_altitude_bool = [&](std::string_view suffix, std::string_view label,
                                          bool fallback, const OFX::GroupParamDescriptor& group) {
        auto* param =
            define_overlay_bool_param(desc, page, p + str(suffix), label, fallback, layout);
        param->setParent(group);
        return preset_bool_or(layout, p + str(suffix), fallback);
    };
    const auto define_altitude_colour = [&](std::string_view suffix, std::string_view label,
                                            std::array<float, 4> fallback, bool disabled,
                                            const OFX::GroupParamDescriptor& group) {
        auto* param =
            define_overlay_rgba_param(desc, page, p + str(suffix), label, fallback, layout);
        param->setParent(group);
        param->setEnabled(!disabled);
    };

    define_altitude_bool("shows_value", "Show Current Altitude", true, *groups[1]);
    const bool line_colour =
        define_altitude_bool("value_uses_line_color", "Use Line Color", true, *groups[1]);
    define_altitude_colour("value_color", "Text Color", {0.16f, 0.82f, 0.98f, 1.0f}, line_colour,
                           *groups[1]);

    const bool unit_colour =
        define_altitude_bool("axis_uses_unit_color", "Use Unit Color", true, *groups[3]);
    define_altitude_colour("axis_color", "Text Color", {1.0f, 1.0f, 1.0f, 0.75f}, unit_colour,
                           *groups[3]);
    auto* font = define_choice(desc, page, p + "axis_font", "Label Font", 0, 5, layout);
    font->appendOption(tr("Use Unit Font"));
    for (const char* family : kFontFamilies) {
        font->appendOption(family);
    }
    font->setParent(*groups[3]);
    auto* weight = define_choice(desc, page, p + "axis_weight", "Label Weight", 0, 4, layout);
    append_plain_options(
        *weight, {{"Use Unit Weight", true}, {"Regular", true}, {"Medium", true}, {"Bold", true}});
    weight->setParent(*groups[3]);
}

void define_typography_params(OFX::ParamSetDescriptor& desc, GaugeKind kind,
                              std::string_view prefix) {
    if (kind != kGaugeClockTime && kind != kGaugeTopProgress && kind != kGaugeWeather &&
        kind != kGaugeTimeDate) {
        return;
    }
    const bool overlay = prefix.substr(0, 6) == "gauge.";
    const std::string base = overlay ? str(prefix) : std::string("typography.");
    std::array<std::string_view, 3> captions = element_captions(kind);
    if (kind == kGaugeTimeDate) {
        captions = {"", "Activity Time", "Clock / Date"};
    }
    const auto relabel = [&](const std::string& key, const std::string& english) {
        if (auto* param = desc.getParamDescriptor(key)) {
            set_translated_labels(*param, english);
        }
    };
    static constexpr std::array<std::array<std::string_view, 2>, 3> kProperties{
        {{"scale", " Size"}, {"font", " Font"}, {"weight", " Weight"}}};
    for (std::size_t e = 0; e < 3; ++e) {
        if (kind == kGaugeTimeDate && e == 0) {
            continue;
        }
        for (const auto& [property, suffix] : kProperties) {
            relabel(base + kElements[e] + "_" + str(property), str(captions[e]) + str(suffix));
        }
    }
    const std::array<std::string, 3> colours =
        overlay ? std::array<std::string, 3>{base + "label_color", base + "value_color",
                                             base + "unit_color"}
                : std::array<std::string, 3>{"style.text_color", "style.accent_color",
                                             "style.unit_color"};
    for (std::size_t e = 0; e < 3; ++e) {
        const bool skipped = (e == 0 && (kind == kGaugeClockTime || kind == kGaugeTimeDate)) ||
                             (e == 1 && kind == kGaugeTopProgress);
        if (!skipped) {
            relabel(colours[e], str(captions[e]) + " Color");
        }
    }
}

void prune_page_children(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page) {
    const OFX::PropertySet& props = page.getPropertySet();
    const std::vector<std::string> children = props.propGetStrings(kOfxParamPropPageChild);
    std::vector<std::string> kept;
    kept.reserve(children.size());
    for (const auto& child : children) {
        const OFX::ParamDescriptor* param = desc.getParamDescriptor(child);
        if (param == nullptr) {
            continue;
        }
        if (child == "data.relink_fit" || child == "layout.status" || !param->getIsSecret()) {
            kept.push_back(child);
        }
    }
    props.propReset(kOfxParamPropPageChild);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        props.propSetString(kOfxParamPropPageChild, kept[i], static_cast<int>(i));
    }
}

std::optional<LayoutPreset> read_user_default_layout() {
    const std::optional<std::string> path = default_layout_preset_path();
    if (!path || path->empty()) {
        return std::nullopt;
    }
    LayoutPreset preset;
    std::string message;
    if (!load_layout_preset_file(*path, preset, message) || !is_known_layout_size(preset.size())) {
        return std::nullopt;
    }
    return preset;
}

void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout) {
    auto* clip = desc.defineClip(kOfxImageEffectOutputClipName);
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setSupportsTiles(true);

    auto& page = *desc.definePageParam(str(kOverlayPageName));
    define_update_notice_params(desc, page);

    // Layout presets and scenes.
    auto* presets = define_group(desc, "layout.presets", "Layout Presets", true, nullptr);
    for (const auto& [key, label] :
         {std::pair<const char*, const char*>{"layout.scene_race", "Race Story"},
          {"layout.scene_training", "Training Analysis"},
          {"layout.scene_portrait", "Portrait"}}) {
        auto* scene = define_button(desc, page, key, label, presets);
        scene->setHint(tr(kSceneHint));
        hide(*scene);
    }
    define_button(desc, page, "layout.save", "Save Layout...", presets);
    define_button(desc, page, "layout.load", "Load Layout...", presets);
    define_button(desc, page, "layout.set_default", "Set Current as Default", presets);
    define_button(desc, page, "layout.reset_default", "Reset to Saved Default Layout", presets)
        ->setHint(tr("Restore the layout last saved as default. FIT and time alignment are "
                     "unchanged."));
    auto* layout_status =
        define_string(desc, page, "layout.status", "Layout Status",
                      tr(layout != nullptr ? "User default active." : "Built-in default."));
    make_status(*layout_status);
    hide(*layout_status);
    layout_status->setParent(*presets);
    auto* layout_revision = define_revision(desc, page, "layout.revision");
    layout_revision->setEvaluateOnChange(true);
    layout_revision->setCanUndo(false);
    layout_revision->setIsPersistant(false);
    layout_revision->setParent(*presets);

    // FIT data.
    auto* source = define_group(desc, "data.source_group", "FIT Data", true, nullptr);
    auto* fit_path = define_string(desc, page, "data.fit_path", "FIT File", {});
    fit_path->setStringType(OFX::eStringTypeFilePath);
    fit_path->setFilePathExists(true);
    fit_path->setParent(*source);
    define_button(desc, page, "data.choose_fit_file", "Choose FIT File...", source);
    define_button(desc, page, "data.import_activity", "Import from COROS / Garmin...", source);
    auto* regions_help = define_button(desc, page, "data.timeline_regions_help",
                                       "Timeline Activity Colors...", nullptr);
    regions_help->setHint(tr("Learn how to mark the selected FX clip: Blue before activity, "
                             "Yellow timer pauses, and Red after activity."));
    for (const bool weather : {false, true}) {
        const std::uint64_t chunks = weather ? 16 : 256;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            auto* chunk = desc.defineStringParam(embedded_data_param_name(weather, i));
            chunk->setDefault({});
            make_hidden_store(*chunk);
        }
    }
    auto* data_revision = define_revision(desc, page, "data.revision");
    data_revision->setEvaluateOnChange(true);
    data_revision->setCanUndo(false);
    data_revision->setIsPersistant(true);
    data_revision->setParent(*source);
    auto* collect = desc.definePushButtonParam("data.collect_fit");
    set_translated_labels(*collect, "Collect this FIT...");
    collect->setHint(tr("Save a copy of this clip's FIT for project handoff. The project keeps "
                        "its original FIT path."));
    hide(*collect);
    collect->setEnabled(false);
    collect->setParent(*source);
    hide(*define_button(desc, page, "data.relink_fit", "Relink FIT...", source));
    define_button(desc, page, "data.reload", "Reload", source)
        ->setHint(tr("Reload this FIT after replacing the file. If it moved, use Choose FIT File "
                     "to relink this clip."));
    auto* data_status = define_string(desc, page, "data.status", "Status", tr("No data available"));
    make_status(*data_status);
    hide(*data_status);
    data_status->setParent(*source);

    // Gauge selection and the 26 gauge families.
    auto* selection = define_group(desc, "layout.gauge_selection", "Gauges", true, nullptr);
    auto* automatic =
        define_overlay_bool_param(desc, page, "layout.auto_gauge_selection",
                                  "Automatic Gauge Selection", layout == nullptr, nullptr);
    automatic->setAnimates(false);
    automatic->setHint(tr("Select gauges from available FIT fields. Changing any gauge switch "
                          "returns to manual selection."));
    automatic->setParent(*selection);
    auto* inspector = desc.defineChoiceParam("layout.inspector_gauge");
    set_translated_labels(*inspector, "Edit Gauge");
    inspector->setDefault(0);
    const std::string choose = tr("Choose Gauge...");
    inspector->appendOption(choose, choose);
    for (int option = 1; option <= kGaugeCatalogueSize; ++option) {
        const std::string label =
            tr(kGaugeCatalogue[static_cast<std::size_t>(*inspector_menu_row(option))].label);
        inspector->appendOption(label, label);
    }
    inspector->setAnimates(false);
    inspector->setEvaluateOnChange(false);
    inspector->setIsPersistant(false);
    inspector->setCanUndo(false);
    inspector->setHint(tr("Choose a gauge, then use Show Gauge and the settings below. Selecting "
                          "a gauge does not turn it on."));
    inspector->setParent(*selection);
    page.addChild(*inspector);
    for (int row = 0; row < kGaugeCatalogueSize; ++row) {
        define_gauge_params(desc, page, *selection, row, layout);
    }

    // Overall display and the hidden sync and style state.
    auto* global = define_group(desc, "style.global_group", "Overall Display", false, nullptr);
    const auto hidden_double = [&](const char* key, const char* label, double fallback,
                                   double minimum, double maximum) {
        auto* param = define_overlay_double_param(desc, page, key, label, fallback, minimum,
                                                  maximum, nullptr);
        hide(*param);
        return param;
    };
    hidden_double("sync.host_time", "Host Sync Time", 0.0, -86400.0, 86400.0);
    hidden_double("sync.activity_time", "FIT Sync Time", 0.0, 0.0, 604800.0);
    hidden_double("sync.trim_start", "Trim Start", 0.0, 0.0, 604800.0);
    hidden_double("sync.trim_end", "Trim End", 0.0, 0.0, 604800.0);
    auto* preset = desc.defineChoiceParam("layout.preset");
    set_translated_labels(*preset, "Layout");
    preset->setDefault(0);
    preset->appendOption("compact", "Compact");
    preset->appendOption("dashboard", "Dashboard");
    preset->appendOption("route_metrics", "Route + Metrics");
    hide(*preset);
    page.addChild(*preset);
    auto* position = desc.defineDouble2DParam("layout.position");
    set_translated_labels(*position, "Position");
    position->setDefault(0.5, 0.5);
    position->setRange(0.0, 0.0, 1.0, 1.0);
    position->setDisplayRange(0.0, 0.0, 1.0, 1.0);
    position->setHint(tr(kPositionHint));
    hide(*position);
    page.addChild(*position);
    hidden_double("layout.scale", "Scale", 1.0, 0.1, 4.0);
    define_overlay_double_param(desc, page, "style.opacity", "Global Opacity", 1.0, 0.0, 1.0,
                                layout)
        ->setParent(*global);
    hidden_double("style.panel_opacity", "Panel Opacity", 0.72, 0.0, 1.0);
    auto* units = define_choice(desc, page, "style.units", "Units", 0, 2, layout);
    append_labelled_options(*units, {{"Metric", true}, {"Imperial", true}});
    units->setParent(*global);
    auto* language =
        define_choice(desc, page, "content.label_language", "Gauge Text Language", 0, 9, layout);
    append_labelled_options(*language, {{"Follow Resolve", true},
                                        {"简体中文", false},
                                        {"繁體中文", false},
                                        {"English", false},
                                        {"日本語", false},
                                        {"Deutsch", false},
                                        {"Français", false},
                                        {"Italiano", false},
                                        {"한국어", false}});
    language->setAnimates(false);
    language->setParent(*global);
    hide(*define_overlay_rgba_param(desc, page, "style.accent_color", "Accent Color",
                                    {0.16f, 0.82f, 0.98f, 1.0f}, nullptr));
    hide(*define_overlay_rgba_param(desc, page, "style.text_color", "Text Color",
                                    {1.0f, 1.0f, 1.0f, 1.0f}, nullptr));
    hide(*define_overlay_rgba_param(desc, page, "style.panel_color", "Panel Color",
                                    {0.035f, 0.045f, 0.06f, 0.72f}, nullptr));
    for (int chunk = 0; chunk < 16; ++chunk) {
        const std::string name = chunk == 0 ? std::string("layout.portable_snapshot")
                                            : "layout.portable_snapshot." + std::to_string(chunk);
        auto* snapshot = desc.defineStringParam(name);
        set_translated_labels(*snapshot, "Portable Layout Snapshot");
        snapshot->setDefault({});
        make_hidden_store(*snapshot);
    }

    // Activity clip start.
    auto* start = define_group(desc, "data.activity_start", "Activity Clip Start", false, nullptr);
    start->setHint(tr("Enter the activity time at the FX clip start, for example 00:12:30.500. "
                      "After trimming or retiming, verify alignment again."));
    for (const auto& [key, label, maximum] :
         {std::tuple<const char*, const char*, int>{"data.activity_start.hours", "Hours", 168},
          {"data.activity_start.minutes", "Minutes", 59},
          {"data.activity_start.seconds", "Seconds", 59},
          {"data.activity_start.milliseconds", "Milliseconds", 999}}) {
        define_overlay_int_param(desc, page, key, label, 0, maximum, 0, nullptr)->setParent(*start);
    }
    auto* offset = define_overlay_int_param(desc, page, "data.activity_offset_milliseconds",
                                            "Activity Offset (ms)", -999, 999, 0, nullptr);
    offset->setHint(tr("At the same frame, +250 ms reads activity data 0.25 s later; -250 ms "
                       "reads it earlier. Clock time is unchanged."));
    offset->setParent(*start);

    // Clock calibration.
    auto* clock = define_group(desc, "data.clock_group", "Clock Calibration", false, nullptr);
    auto* clock_offset = define_overlay_int_param(desc, page, "data.fit_clock_offset_milliseconds",
                                                  "FIT Clock Offset (ms)", -999, 999, 0, nullptr);
    clock_offset->setHint(tr("At the same frame, +250 ms moves only the displayed clock forward "
                             "by 0.25 s. Activity time and telemetry are unchanged."));
    clock_offset->setParent(*clock);
    auto* zone = desc.defineChoiceParam("data.clock_time_zone");
    set_translated_labels(*zone, "Clock Time Zone");
    zone->setDefault(2);
    append_labelled_options(
        *zone,
        {{"Follow Computer", true}, {"Fixed UTC Offset", true}, {"Follow Activity File", true}});
    for (int option = 3; option < kClockTimeZoneOptionCount; ++option) {
        const std::string text = str(clock_time_zone_option_text(option));
        zone->appendOption(text, text);
    }
    zone->setAnimates(false);
    zone->setHint(tr(kClockZoneHint));
    zone->setParent(*clock);
    page.addChild(*zone);
    auto* utc = define_overlay_int_param(desc, page, "data.clock_utc_offset_minutes",
                                         "UTC Offset (minutes)", -720, 840, 0, nullptr);
    utc->setEnabled(false);
    utc->setHint(tr("Used only with Fixed UTC Offset. Tokyo: +540; China: +480; India: +330; "
                    "UTC: 0."));
    utc->setParent(*clock);

    hide(*define_button(desc, page, "diagnostics.clear_cache", "Clear Cache", nullptr));

    // Help and version.
    auto* about = define_group(desc, "about.group", "Help & Version", false, nullptr);
    regions_help->setParent(*about);
    define_button(desc, page, "diagnostics.settings", "Error Diagnostics", about)
        ->setHint(tr(kDiagnosticsHint));
    auto* version = define_string(desc, page, "about.version", "Version", str(kOverlayVersionText));
    make_status(*version);
    version->setParent(*about);

    prune_page_children(desc, page);
}

} // namespace vtc
