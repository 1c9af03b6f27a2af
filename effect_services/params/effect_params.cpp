// The parameter declarations the overlay and the gauge effects share: the FIT data, activity
// start, clock calibration, update notice and help groups both declare alike, and the definers of
// a gauge's text elements, altitude chart and typography labels, which name their keys after the
// effect they serve.

#include "effect_services/params/effect_params.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "effect_services/params/kind_params.h"
#include "effect_services/params/param_names.h"
#include "i18n/ui_language.h"
#include "session/project_data_store.h"

namespace vtc {

using namespace params;

// Declares only the output clip. It carries RGBA pixels only and supports tiles, so the host may
// ask for render windows smaller than the whole frame.
void define_output_clip(OFX::ImageEffectDescriptor& desc) {
    auto* clip = desc.defineClip(kOfxImageEffectOutputClipName);
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setSupportsTiles(true);
}

// Builds the update notice, an open group holding one button with a translated hint. The group
// starts hidden and nothing here reveals it. The group is returned so the caller keeps the only
// handle to it.
OFX::GroupParamDescriptor* define_update_notice_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page) {
    auto* group =
        define_group(desc, kParamUpdateAvailable, kParamUpdateAvailableLabel, true, nullptr);
    hide(*group);
    auto* open =
        define_button(desc, page, kParamUpdateOpenManager, kParamUpdateOpenManagerLabel, group);
    open->setHint(tr(kParamUpdateOpenManagerHint));
    return group;
}

// Builds the FIT data group and the hidden embedded-data stores. The timeline regions help button
// is made without a parent and returned. The caller hands it to define_help_params, which moves it
// under About, so this function has to run before that one.
OFX::PushButtonParamDescriptor* define_fit_data_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page) {
    auto* source = define_group(desc, kParamDataGroup, kParamDataGroupLabel, true, nullptr);
    auto* fit_path = define_string(desc, page, kParamFitPath, kParamFitPathLabel, {});
    // The path must name a file that already exists, so the host offers an open-file picker rather
    // than a save picker.
    fit_path->setStringType(OFX::eStringTypeFilePath);
    fit_path->setFilePathExists(true);
    fit_path->setParent(*source);
    define_button(desc, page, kParamChooseFitFile, kParamChooseFitFileLabel, source);
    define_button(desc, page, kParamImportActivity, kParamImportActivityLabel, source);
    // Declared parentless here on purpose; define_help_params later reparents it into the About
    // group.
    auto* regions_help = define_button(desc, page, kParamTimelineRegionsHelp,
                                       kParamTimelineRegionsHelpLabel, nullptr);
    regions_help->setHint(tr(kParamTimelineRegionsHelpHint));
    // The embedded data is held in hidden string chunks: 256 for the activity (weather false) and
    // 16 for weather, 272 in all. Each chunk is named by embedded_data_param_name from the flag
    // and the index. They are defined on the descriptor directly and are not put on the page here.
    for (const bool weather : {false, true}) {
        const std::uint64_t chunks = weather ? 16 : 256;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            auto* chunk = desc.defineStringParam(embedded_data_param_name(weather, i));
            chunk->setDefault({});
            make_hidden_store(*chunk);
        }
    }
    // Changing the revision triggers a re-render, the change stays out of the undo history, and
    // the value is saved with the project.
    auto* data_revision = define_revision(desc, page, kParamDataRevision);
    data_revision->setEvaluateOnChange(true);
    data_revision->setCanUndo(false);
    data_revision->setIsPersistant(true);
    data_revision->setParent(*source);
    // Defined straight on the descriptor rather than through define_button, so it sets its own
    // translated labels and hint and is not put on the page here. It starts both hidden and
    // disabled.
    auto* collect = desc.definePushButtonParam(kParamCollectFit);
    set_translated_labels(*collect, kParamCollectFitLabel);
    collect->setHint(tr(kParamCollectFitHint));
    hide(*collect);
    collect->setEnabled(false);
    collect->setParent(*source);
    // The relink button exists but starts hidden.
    hide(*define_button(desc, page, kParamRelinkFit, kParamRelinkFitLabel, source));
    define_button(desc, page, kParamReload, kParamReloadLabel, source)
        ->setHint(tr(kParamReloadHint));
    // The status line starts with a translated default text, becomes a status display through
    // make_status and starts hidden.
    auto* data_status = define_string(desc, page, kParamDataStatus, kParamDataStatusLabel,
                                      tr(kParamDataStatusDefault));
    make_status(*data_status);
    hide(*data_status);
    data_status->setParent(*source);
    // The returned button still has no parent until define_help_params adopts it.
    return regions_help;
}

// Whether the activity start group starts open is left to the caller through open.
void define_activity_start_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                  bool open) {
    auto* start = define_group(desc, kParamActivityStart, kParamActivityStartLabel, open, nullptr);
    start->setHint(tr(kParamActivityStartHint));
    // Upper bound of each start part, by index. The loop reads kMaxima, kParamActivityStartParts
    // and kParamActivityStartPartLabels with the same index, so all three must keep the same
    // length (four). Every part runs from 0 and defaults to 0.
    constexpr std::array<int, 4> kMaxima{168, 59, 59, 999};
    for (std::size_t part = 0; part < kParamActivityStartParts.size(); ++part) {
        define_overlay_int_param(desc, page, kParamActivityStartParts[part],
                                 kParamActivityStartPartLabels[part], 0, kMaxima[part], 0, nullptr)
            ->setParent(*start);
    }
    // A signed offset beside the parts, from -999 to 999 with default 0, placed in the same group.
    auto* offset = define_overlay_int_param(desc, page, kParamActivityOffset,
                                            kParamActivityOffsetLabel, -999, 999, 0, nullptr);
    offset->setHint(tr(kParamActivityOffsetHint));
    offset->setParent(*start);
}

void define_clock_calibration_params(OFX::ImageEffectDescriptor& desc,
                                     OFX::PageParamDescriptor& page) {
    // The clock group starts closed and holds the FIT clock offset, the time zone choice and the
    // fixed UTC offset.
    auto* clock = define_group(desc, kParamClockGroup, kParamClockGroupLabel, false, nullptr);
    auto* clock_offset = define_overlay_int_param(desc, page, kParamFitClockOffset,
                                                  kParamFitClockOffsetLabel, -999, 999, 0, nullptr);
    clock_offset->setHint(tr(kParamFitClockOffsetHint));
    clock_offset->setParent(*clock);
    // The zone choice is defined directly on the descriptor. It therefore sets its own labels,
    // animation, hint and parent, and is added to the page by hand below.
    auto* zone = desc.defineChoiceParam(kParamClockTimeZone);
    set_translated_labels(*zone, kParamClockTimeZoneLabel);
    // Default index 2 is the third fixed option, Follow Activity File. The three fixed options
    // take indices 0 to 2.
    zone->setDefault(2);
    append_labelled_options(
        *zone,
        {{"Follow Computer", true}, {"Fixed UTC Offset", true}, {"Follow Activity File", true}});
    // Generated options start at index 3, so each keeps the index clock_time_zone_option_text was
    // asked for, up to kClockTimeZoneOptionCount - 1. Name and label are the same text.
    for (int option = 3; option < kClockTimeZoneOptionCount; ++option) {
        const std::string text = str(clock_time_zone_option_text(option));
        zone->appendOption(text, text);
    }
    zone->setAnimates(false);
    zone->setHint(tr(kParamClockTimeZoneHint));
    zone->setParent(*clock);
    page.addChild(*zone);
    // The fixed offset runs from -720 to 840 with default 0 and starts disabled; nothing in this
    // function enables it.
    auto* utc = define_overlay_int_param(desc, page, kParamClockUtcOffset,
                                         kParamClockUtcOffsetLabel, -720, 840, 0, nullptr);
    utc->setEnabled(false);
    utc->setHint(tr(kParamClockUtcOffsetHint));
    utc->setParent(*clock);
}

// Hides a top-level clear-cache button, builds the closed About group and moves the regions help
// button made by define_fit_data_params into it. That button must therefore already be declared.
void define_help_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                        OFX::PushButtonParamDescriptor& regions_help) {
    hide(*define_button(desc, page, kParamClearCache, kParamClearCacheLabel, nullptr));
    auto* about = define_group(desc, kParamAboutGroup, kParamAboutGroupLabel, false, nullptr);
    regions_help.setParent(*about);
    define_button(desc, page, kParamDiagnostics, kParamDiagnosticsLabel, about)
        ->setHint(tr(kParamDiagnosticsHint));
    // The version line shows kVersionText as a status display inside About.
    auto* version = define_string(desc, page, kParamVersion, kParamVersionLabel, str(kVersionText));
    make_status(*version);
    version->setParent(*about);
}

// Option 0 follows the host language, and options 1 to kUiLanguageCount list each language's menu
// name. That makes kUiLanguageCount + 1 options, and the default 0 follows the host. Each option
// index is mapped through label_language_from_option, so the menu order is that function's order.
// The choice does not animate.
OFX::ChoiceParamDescriptor* define_label_language_param(OFX::ImageEffectDescriptor& desc,
                                                        OFX::PageParamDescriptor& page,
                                                        UserLayout layout) {
    auto* language = define_choice(desc, page, kParamLabelLanguage, kParamLabelLanguageLabel, 0,
                                   static_cast<int>(kUiLanguageCount) + 1, layout);
    const std::string follow = tr(kParamLabelLanguageFollowHost);
    language->appendOption(follow, follow);
    for (std::int32_t option = 1; option <= kUiLanguageCount; ++option) {
        const std::string name(ui_language_info(label_language_from_option(option)).menu_name);
        language->appendOption(name, name);
    }
    language->setAnimates(false);
    return language;
}

// Declares a gauge's text element settings under element_settings_prefix(form, kind) for every
// kind, not only weather. Weather kinds first get their existing text blocks regrouped and
// relabelled. Then each kind gets the offsets, show switches, marker switch, per-gauge units
// (overlay only) and decimal places that its element_settings flags ask for. The content,
// typography and appearance groups only receive children here, so they must already exist.
void define_weather_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                           const OFX::GroupParamDescriptor& content,
                           const OFX::GroupParamDescriptor& typography,
                           const OFX::GroupParamDescriptor& appearance, GaugeKind kind,
                           EffectForm form, UserLayout layout) {
    const bool overlay = form == EffectForm::overlay;
    const std::string prefix = element_settings_prefix(form, kind);

    // The weather text blocks move to Typography, with element-specific labels.
    if (gauge_param_group(kind) == GaugeParamGroup::weather) {
        // The six blocks named below are looked up rather than defined, so they must be declared
        // for the form before this call.
        const auto name = [form](const char* suffix) { return weather_param_name(form, suffix); };
        for (const char* suffix : {kGaugeParamTemperaturePosition, kGaugeParamTemperatureScale,
                                   kGaugeParamHumidityPosition, kGaugeParamHumidityScale,
                                   kGaugeParamIconPosition, kGaugeParamIconScale}) {
            set_group(desc.getParamDescriptor(name(suffix)), typography);
        }
        // Each relabel checks its lookup, so a block that does not exist is skipped rather than
        // dereferenced.
        if (auto* param = desc.getParamDescriptor(name(kGaugeParamHumidityPosition))) {
            set_translated_labels(*param, "Weather Detail Position");
        }
        // One translated hint shared by both size multipliers.
        const std::string scale_hint =
            tr("Multiplies the text size. 1 keeps the configured text size.");
        if (auto* param = desc.getParamDescriptor(name(kGaugeParamTemperatureScale))) {
            set_translated_labels(*param, "Temperature Size Multiplier");
            param->setHint(scale_hint);
        }
        if (auto* param = desc.getParamDescriptor(name(kGaugeParamHumidityScale))) {
            set_translated_labels(*param, "Weather Detail Size Multiplier");
            param->setHint(scale_hint);
        }
    }

    // Element offsets and switches.
    const auto captions = element_captions(kind);
    // Three elements in label, value, unit order. Positions go to Typography and show switches to
    // Content, and an element whose flag is false gets neither parameter.
    const ElementSettings settings = element_settings(kind);
    for (std::size_t e = 0; e < 3; ++e) {
        if (settings.positions[e]) {
            // The key is the prefix plus the element's position suffix, and the label is the
            // caption plus " Position"; a caption "Speed" would give "Speed Position".
            auto* offset = define_offset(
                desc, page, prefix + kElementParamPositions[e], str(captions[e]) + " Position",
                2000.0, 200.0, "X/Y offsets from the automatic text layout at 1920x1080.", layout);
            offset->setParent(typography);
        }
        if (settings.shows[e]) {
            define_overlay_bool_param(desc, page, prefix + kElementParamShows[e],
                                      "Show " + str(captions[e]), true, layout)
                ->setParent(content);
        }
    }

    // The marker switch.
    if (settings.marker) {
        // Weather calls the marker its icon, route its arrow, and every other kind its knob. The
        // switch defaults to on and sits under Appearance.
        const std::string_view label = kind == kGaugeWeather ? "Show Weather Icon"
                                       : kind == kGaugeRoute ? "Show Arrow"
                                                             : "Show Knob";
        define_overlay_bool_param(desc, page, prefix + kElementParamShowsMarker, label, true,
                                  layout)
            ->setParent(appearance);
    }

    // The per-gauge unit system (overlay only; the gauge effects have "style.units").
    if (overlay && settings.units) {
        // The option order matches ElementLayoutParams::read. Follow Overlay (0) leaves the
        // overlay-wide unit system in place, Metric (1) writes units 0 and Imperial (2) writes
        // units 1.
        auto* units =
            define_choice(desc, page, prefix + kElementParamUnits, kUnitsLabel, 0, 3, layout);
        append_plain_options(*units,
                             {{"Follow Overlay", true}, {"Metric", true}, {"Imperial", true}});
        units->setParent(content);
    }

    // Decimal places.
    if (settings.decimal_places) {
        // Five options; decimals_from_option clamps and subtracts one, so Automatic (0) becomes -1
        // and the option "2" (index 3) becomes 2 digits.
        auto* decimals = define_choice(desc, page, prefix + kElementParamDecimalPlaces,
                                       kDecimalPlacesLabel, 0, 5, layout);
        append_plain_options(
            *decimals,
            {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}, {"3", false}});
        decimals->setParent(content);
    }
}

// Declares the open Altitude Chart group under the form's prefix and the given parent, then its
// sizes, colours, widths, opacities, grid counts and switches. AltitudeChartParams::define
// declares the same keys, and kChartFields fetches each suffix. A suffix renamed here has to be
// renamed there too.
void define_altitude_chart_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                  EffectForm form, const OFX::GroupParamDescriptor* parent,
                                  UserLayout layout) {
    const std::string p = altitude_param_prefix(form);
    auto* chart = define_group(desc, p + kAltitudeParamGroup, "Altitude Chart", true, parent);
    // Each helper captures desc, page, layout and the chart group, so a call names only suffix,
    // label and values. number takes its default, then minimum, then maximum.
    const auto number = [&](const char* suffix, std::string_view label, double fallback,
                            double minimum, double maximum) {
        define_overlay_double_param(desc, page, p + suffix, label, fallback, minimum, maximum,
                                    layout)
            ->setParent(*chart);
    };
    const auto colour = [&](const char* suffix, std::string_view label, const Rgba& fallback) {
        define_overlay_rgba_param(desc, page, p + suffix, label, fallback, layout)
            ->setParent(*chart);
    };
    // Every integer field runs from 1 to 12; only the default differs.
    const auto integer = [&](const char* suffix, std::string_view label, int fallback) {
        define_overlay_int_param(desc, page, p + suffix, label, 1, 12, fallback, layout)
            ->setParent(*chart);
    };
    // Every chart switch defaults to on.
    const auto flag = [&](const char* suffix, std::string_view label) {
        define_overlay_bool_param(desc, page, p + suffix, label, true, layout)->setParent(*chart);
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
    // Measured in metres, as the label says, from 1 to 1000 with default 50.
    number(kAltitudeParamMinimumRange, "Minimum Range (m)", 50.0, 1.0, 1000.0);
    integer(kAltitudeParamGridRows, "Grid Rows", 3);
    integer(kAltitudeParamGridColumns, "Grid Columns", 4);
    flag(kAltitudeParamShowsFill, "Show Fill");
    flag(kAltitudeParamShowsGrid, "Show Grid");
    flag(kAltitudeParamShowsCursor, "Show Cursor");
    flag(kAltitudeParamShowsMinMax, "Show Min / Max");
    flag(kAltitudeParamShowsTimeLabels, "Show Distance Labels");
}

// Declares the open Altitude Text group with one sub-group per text block and gathers into each
// block the parameters declared earlier for it. It then adds each block's offset and alignment and
// the value and axis colour controls. The chart parameters and the gauge's typography and content
// parameters must be declared before this call, because the regrouping looks them up.
void define_altitude_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const OFX::GroupParamDescriptor* parent, EffectForm form,
                            UserLayout layout) {
    const std::string p = altitude_param_prefix(form);
    auto* text_group =
        define_group(desc, p + kAltitudeParamTextGroup, "Altitude Text", true, parent);

    // Captions follow kAltitudeTextElements by index. groups[1] is used below as the value block
    // and groups[3] as the axis block, so that element order must hold.
    static constexpr std::array<std::string_view, 4> kCaptions{"Altitude Title", "Current Altitude",
                                                               "Altitude Unit", "Axis Labels"};
    const auto gauge = [](const char* suffix) { return kind_param_name(kGaugeAltitude, suffix); };
    std::array<OFX::GroupParamDescriptor*, 4> groups{};
    for (std::size_t e = 0; e < kAltitudeTextElements.size(); ++e) {
        const std::string element = kAltitudeTextElements[e];
        // Only the Current Altitude block (index 1) starts open.
        auto* group = define_group(desc, p + element + kAltitudeParamTextGroupSuffix, kCaptions[e],
                                   e == 1, text_group);
        groups[e] = group;
        // The parameters declared earlier that this text block gathers.
        std::vector<std::string> moved;
        // The axis block takes chart parameters and is tested first. The label, value and unit
        // suffix arrays have three entries, so index 3 must never reach them.
        if (element == "axis") {
            moved = {p + kAltitudeParamAxisLabelScale, p + kAltitudeParamShowsMinMax,
                     p + kAltitudeParamShowsTimeLabels};
        } else if (form == EffectForm::overlay) {
            // In the overlay, keys come from kind_param_name for the altitude kind. The value
            // block gathers only its size, font and weight; the title and unit blocks also take
            // their text, show switch and colour.
            moved = {gauge(kGaugeParamTextScales[e]), gauge(kGaugeParamFonts[e]),
                     gauge(kGaugeParamWeights[e])};
            if (element != "value") {
                const bool label = element == "label";
                moved.push_back(gauge(label ? kGaugeParamLabel : kGaugeParamUnit));
                moved.push_back(gauge(label ? kGaugeParamShowsLabel : kGaugeParamShowsUnit));
                moved.push_back(gauge(label ? kGaugeParamLabelColor : kGaugeParamUnitColor));
            }
        } else {
            // In the gauge effects the same blocks come from the shared typography and content
            // prefixes. The title's colour is the effect's text colour.
            const std::string typo = kEffectTypographyPrefix;
            moved = {typo + kGaugeParamTextScales[e], typo + kGaugeParamFonts[e],
                     typo + kGaugeParamWeights[e]};
            if (element != "value") {
                moved.push_back(kEffectContentPrefix + element + kEffectOverrideSuffix);
                moved.push_back(kEffectContentPrefix + std::string(kElementParamShows[e]));
                moved.push_back(element == "label" ? kEffectTextColor : kEffectUnitColor);
            }
        }
        // Moves each gathered parameter under this block; nothing is defined for them here.
        for (const auto& key : moved) {
            set_group(desc.getParamDescriptor(key), *group);
        }
        define_offset(desc, page, p + element + kAltitudeParamPositionSuffix, kPositionLabel,
                      2000.0, 200.0,
                      "X/Y offsets from the automatic Altitude text layout at 1920x1080.", layout)
            ->setParent(*group);
        // Four options, Automatic, Left, Center and Right, read back as 0 to 3 and clamped to that
        // range by AltitudeTextParams::read.
        auto* align = define_choice(desc, page, p + element + kAltitudeParamAlignmentSuffix,
                                    kTextAlignmentLabel, 0, 4, layout);
        append_plain_options(
            *align, {{"Automatic", true}, {"Left", true}, {"Center", true}, {"Right", true}});
        align->setParent(*group);
    }

    // Layout defaults under the prefix; a switch answers the default it was given.
    const auto define_altitude_bool = [&](const char* suffix, std::string_view label, bool fallback,
                                          const OFX::GroupParamDescriptor& group) {
        // Returns the switch's starting value from preset_bool_or with the same key and fallback.
        // The colour defined next can then start disabled exactly when its switch starts on,
        // matching what update_color_enablement sets once the instance exists.
        auto* param = define_overlay_bool_param(desc, page, p + suffix, label, fallback, layout);
        param->setParent(group);
        return preset_bool_or(layout, p + suffix, fallback);
    };
    const auto define_altitude_colour = [&](const char* suffix, std::string_view label,
                                            const Rgba& fallback, bool disabled,
                                            const OFX::GroupParamDescriptor& group) {
        auto* param = define_overlay_rgba_param(desc, page, p + suffix, label, fallback, layout);
        param->setParent(group);
        // The colour is editable at start only when disabled is false.
        param->setEnabled(!disabled);
    };

    define_altitude_bool(kAltitudeParamShowsValue, "Show Current Altitude", true, *groups[1]);
    // With the default of on and no preset, Use Line Color starts on, so the value colour starts
    // disabled.
    const bool line_colour =
        define_altitude_bool(kAltitudeParamValueUsesLineColor, "Use Line Color", true, *groups[1]);
    define_altitude_colour(kAltitudeParamValueColor, kTextColorLabel, palette::kAccentBlue,
                           line_colour, *groups[1]);

    const bool unit_colour =
        define_altitude_bool(kAltitudeParamAxisUsesUnitColor, "Use Unit Color", true, *groups[3]);
    define_altitude_colour(kAltitudeParamAxisColor, kTextColorLabel, palette::kUnitText,
                           unit_colour, *groups[3]);
    // Option 0 follows the unit font, and the families follow from index 1.
    // AltitudeTextParams::read turns option n into font n - 1, clamped to 0..3. The count of five
    // must cover the follow option plus every family appended.
    auto* font = define_choice(desc, page, p + kAltitudeParamAxisFont, "Label Font", 0, 5, layout);
    font->appendOption(tr("Use Unit Font"));
    for (const char* family : kFontFamilies) {
        font->appendOption(family);
    }
    font->setParent(*groups[3]);
    // Option 0 follows the unit weight; Regular, Medium and Bold read back as 0, 1 and 2.
    auto* weight =
        define_choice(desc, page, p + kAltitudeParamAxisWeight, "Label Weight", 0, 4, layout);
    append_plain_options(
        *weight, {{"Use Unit Weight", true}, {"Regular", true}, {"Medium", true}, {"Bold", true}});
    weight->setParent(*groups[3]);
}

// Relabels existing size, font, weight and colour parameters with element captions, for the clock,
// top progress, weather and time-date kinds only; every other kind returns at once. It only
// renames, so it must run after those parameters are declared, and a missing key is skipped.
void define_typography_params(OFX::ParamSetDescriptor& desc, GaugeKind kind, EffectForm form) {
    if (kind != kGaugeClockTime && kind != kGaugeTopProgress && kind != kGaugeWeather &&
        kind != kGaugeTimeDate) {
        return;
    }
    const bool overlay = form == EffectForm::overlay;
    // Overlay keys use the kind's name with an empty suffix as their prefix, while the gauge
    // effects share kEffectTypographyPrefix.
    const std::string base =
        overlay ? kind_param_name(kind, "") : std::string(kEffectTypographyPrefix);
    ElementCaptions captions = element_captions(kind);
    // Time-date has no first element, so its caption is empty and the loops skip index 0.
    if (kind == kGaugeTimeDate) {
        captions = {"", "Activity Time", "Clock / Date"};
    }
    const auto relabel = [&](const std::string& key, const std::string& english) {
        if (auto* param = desc.getParamDescriptor(key)) {
            set_translated_labels(*param, english);
        }
    };
    // Pairs a three-entry suffix array, held by reference, with the word appended to the element
    // caption.
    struct Property {
        const std::array<const char*, 3>& suffixes;
        std::string_view label;
    };
    const std::array<Property, 3> properties{{{kGaugeParamTextScales, " Size"},
                                              {kGaugeParamFonts, " Font"},
                                              {kGaugeParamWeights, " Weight"}}};
    for (std::size_t e = 0; e < 3; ++e) {
        if (kind == kGaugeTimeDate && e == 0) {
            continue;
        }
        for (const auto& property : properties) {
            // A caption "Activity Time" with " Size" gives the label "Activity Time Size".
            relabel(base + property.suffixes[e], str(captions[e]) + str(property.label));
        }
    }
    // Overlay colours are the kind's label, value and unit colours. The effects use their text,
    // accent and unit colours in the same element order.
    const std::array<std::string, 3> colours =
        overlay
            ? std::array<std::string, 3>{base + kGaugeParamLabelColor, base + kGaugeParamValueColor,
                                         base + kGaugeParamUnitColor}
            : std::array<std::string, 3>{kEffectTextColor, kEffectAccentColor, kEffectUnitColor};
    for (std::size_t e = 0; e < 3; ++e) {
        // Clock and time-date leave the label colour's name alone, and top progress leaves the
        // value colour's name alone.
        const bool skipped = (e == 0 && (kind == kGaugeClockTime || kind == kGaugeTimeDate)) ||
                             (e == 1 && kind == kGaugeTopProgress);
        if (!skipped) {
            relabel(colours[e], str(captions[e]) + " Color");
        }
    }
}

} // namespace vtc
