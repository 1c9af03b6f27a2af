// The overlay's describe-in-context: the output clip, then the parameter groups in the order
// the host shows them.

#include "overlay/params/overlay_params.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "i18n/ui_language.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/params/param_names.h"
#include "session/project_data_store.h"

namespace vtc {

using namespace params;

namespace {

void define_output_clip(OFX::ImageEffectDescriptor& desc) {
    auto* clip = desc.defineClip(kOfxImageEffectOutputClipName);
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setSupportsTiles(true);
}

// Scene layouts, layout files and the user default layout.
void define_layout_preset_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                 UserLayout layout) {
    auto* presets =
        define_group(desc, kParamLayoutPresets, kParamLayoutPresetsLabel, true, nullptr);
    for (const auto& [key, label] : {std::pair{kParamSceneRace, kParamSceneRaceLabel},
                                     {kParamSceneTraining, kParamSceneTrainingLabel},
                                     {kParamScenePortrait, kParamScenePortraitLabel}}) {
        auto* scene = define_button(desc, page, key, label, presets);
        scene->setHint(tr(kParamSceneHint));
        hide(*scene);
    }
    define_button(desc, page, kParamLayoutSave, kParamLayoutSaveLabel, presets);
    define_button(desc, page, kParamLayoutLoad, kParamLayoutLoadLabel, presets);
    define_button(desc, page, kParamLayoutSetDefault, kParamLayoutSetDefaultLabel, presets);
    define_button(desc, page, kParamLayoutResetDefault, kParamLayoutResetDefaultLabel, presets)
        ->setHint(tr(kParamLayoutResetDefaultHint));
    auto* layout_status =
        define_string(desc, page, kParamLayoutStatus, kParamLayoutStatusLabel,
                      tr(layout != nullptr ? "User default active." : "Built-in default."));
    make_status(*layout_status);
    hide(*layout_status);
    layout_status->setParent(*presets);
    auto* layout_revision = define_revision(desc, page, kParamLayoutRevision);
    layout_revision->setEvaluateOnChange(true);
    layout_revision->setCanUndo(false);
    layout_revision->setIsPersistant(false);
    layout_revision->setParent(*presets);
}

} // namespace

OFX::PushButtonParamDescriptor* define_fit_data_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page) {
    auto* source = define_group(desc, kParamDataGroup, kParamDataGroupLabel, true, nullptr);
    auto* fit_path = define_string(desc, page, kParamFitPath, kParamFitPathLabel, {});
    fit_path->setStringType(OFX::eStringTypeFilePath);
    fit_path->setFilePathExists(true);
    fit_path->setParent(*source);
    define_button(desc, page, kParamChooseFitFile, kParamChooseFitFileLabel, source);
    define_button(desc, page, kParamImportActivity, kParamImportActivityLabel, source);
    auto* regions_help = define_button(desc, page, kParamTimelineRegionsHelp,
                                       kParamTimelineRegionsHelpLabel, nullptr);
    regions_help->setHint(tr(kParamTimelineRegionsHelpHint));
    for (const bool weather : {false, true}) {
        const std::uint64_t chunks = weather ? 16 : 256;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            auto* chunk = desc.defineStringParam(embedded_data_param_name(weather, i));
            chunk->setDefault({});
            make_hidden_store(*chunk);
        }
    }
    auto* data_revision = define_revision(desc, page, kParamDataRevision);
    data_revision->setEvaluateOnChange(true);
    data_revision->setCanUndo(false);
    data_revision->setIsPersistant(true);
    data_revision->setParent(*source);
    auto* collect = desc.definePushButtonParam(kParamCollectFit);
    set_translated_labels(*collect, kParamCollectFitLabel);
    collect->setHint(tr(kParamCollectFitHint));
    hide(*collect);
    collect->setEnabled(false);
    collect->setParent(*source);
    hide(*define_button(desc, page, kParamRelinkFit, kParamRelinkFitLabel, source));
    define_button(desc, page, kParamReload, kParamReloadLabel, source)
        ->setHint(tr(kParamReloadHint));
    auto* data_status = define_string(desc, page, kParamDataStatus, kParamDataStatusLabel,
                                      tr(kParamDataStatusDefault));
    make_status(*data_status);
    hide(*data_status);
    data_status->setParent(*source);
    return regions_help;
}

namespace {

// The automatic selection switch, the "Edit Gauge" menu and the 26 gauge families.
void define_gauge_selection_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                   UserLayout layout) {
    auto* selection =
        define_group(desc, kParamGaugeSelection, kParamGaugeSelectionLabel, true, nullptr);
    auto* automatic =
        define_overlay_bool_param(desc, page, kParamAutoGaugeSelection,
                                  kParamAutoGaugeSelectionLabel, layout == nullptr, nullptr);
    automatic->setAnimates(false);
    automatic->setHint(tr(kParamAutoGaugeSelectionHint));
    automatic->setParent(*selection);
    auto* inspector = desc.defineChoiceParam(kParamInspectorGauge);
    set_translated_labels(*inspector, kParamInspectorGaugeLabel);
    inspector->setDefault(0);
    const std::string choose = tr("Choose Gauge...");
    inspector->appendOption(choose, choose);
    for (int option = 1; option <= kGaugeCatalogueSize; ++option) {
        const std::string label =
            tr(kGaugeCatalogue[static_cast<std::size_t>(*inspector_menu_row(option))].name());
        inspector->appendOption(label, label);
    }
    inspector->setAnimates(false);
    inspector->setEvaluateOnChange(false);
    inspector->setIsPersistant(false);
    inspector->setCanUndo(false);
    inspector->setHint(tr(kParamInspectorGaugeHint));
    inspector->setParent(*selection);
    page.addChild(*inspector);
    for (int row = 0; row < kGaugeCatalogueSize; ++row) {
        define_gauge_params(desc, page, *selection, row, layout);
    }
}

// The global opacity, units and text language, and the hidden sync, style and snapshot state.
void define_overall_display_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                   UserLayout layout) {
    auto* global = define_group(desc, kParamGlobalGroup, kParamGlobalGroupLabel, false, nullptr);
    const auto hidden_double = [&](const char* key, const char* label, double fallback,
                                   double minimum, double maximum) {
        auto* param = define_overlay_double_param(desc, page, key, label, fallback, minimum,
                                                  maximum, nullptr);
        hide(*param);
        return param;
    };
    hidden_double(kParamHostTime, kParamHostTimeLabel, 0.0, -86400.0, 86400.0);
    hidden_double(kParamActivityTime, kParamActivityTimeLabel, 0.0, 0.0, 604800.0);
    hidden_double(kParamTrimStart, kParamTrimStartLabel, 0.0, 0.0, 604800.0);
    hidden_double(kParamTrimEnd, kParamTrimEndLabel, 0.0, 0.0, 604800.0);
    auto* preset = desc.defineChoiceParam(kParamLayoutPreset);
    set_translated_labels(*preset, kParamLayoutPresetLabel);
    preset->setDefault(0);
    preset->appendOption("compact", "Compact");
    preset->appendOption("dashboard", "Dashboard");
    preset->appendOption("route_metrics", "Route + Metrics");
    hide(*preset);
    page.addChild(*preset);
    auto* position = desc.defineDouble2DParam(kParamLayoutPosition);
    set_translated_labels(*position, kPositionLabel);
    position->setDefault(0.5, 0.5);
    position->setRange(0.0, 0.0, 1.0, 1.0);
    position->setDisplayRange(0.0, 0.0, 1.0, 1.0);
    position->setHint(tr(kPositionHint));
    hide(*position);
    page.addChild(*position);
    hidden_double(kParamLayoutScale, kScaleLabel, 1.0, 0.1, 4.0);
    define_overlay_double_param(desc, page, kParamOpacity, kParamOpacityLabel, 1.0, 0.0, 1.0,
                                layout)
        ->setParent(*global);
    hidden_double(kParamPanelOpacity, kPanelOpacityLabel, 0.72, 0.0, 1.0);
    auto* units = define_choice(desc, page, kParamUnits, kUnitsLabel, 0, 2, layout);
    append_labelled_options(*units, {{"Metric", true}, {"Imperial", true}});
    units->setParent(*global);
    define_label_language_param(desc, page, layout)->setParent(*global);
    hide(*define_overlay_rgba_param(desc, page, kParamAccentColor, kParamAccentColorLabel,
                                    palette::kAccentBlue, nullptr));
    hide(*define_overlay_rgba_param(desc, page, kParamTextColor, kParamTextColorLabel,
                                    palette::kWhite, nullptr));
    hide(*define_overlay_rgba_param(desc, page, kParamPanelColor, kPanelColorLabel,
                                    with_alpha(palette::kPanelInk, 0.72f), nullptr));
    for (int chunk = 0; chunk < kParamPortableSnapshotChunks; ++chunk) {
        auto* snapshot = desc.defineStringParam(portable_snapshot_param_name(chunk));
        set_translated_labels(*snapshot, kParamPortableSnapshotLabel);
        snapshot->setDefault({});
        make_hidden_store(*snapshot);
    }
}

} // namespace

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

void define_activity_start_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                  bool open) {
    auto* start = define_group(desc, kParamActivityStart, kParamActivityStartLabel, open, nullptr);
    start->setHint(tr(kParamActivityStartHint));
    constexpr std::array<int, 4> kMaxima{168, 59, 59, 999};
    for (std::size_t part = 0; part < kParamActivityStartParts.size(); ++part) {
        define_overlay_int_param(desc, page, kParamActivityStartParts[part],
                                 kParamActivityStartPartLabels[part], 0, kMaxima[part], 0, nullptr)
            ->setParent(*start);
    }
    auto* offset = define_overlay_int_param(desc, page, kParamActivityOffset,
                                            kParamActivityOffsetLabel, -999, 999, 0, nullptr);
    offset->setHint(tr(kParamActivityOffsetHint));
    offset->setParent(*start);
}

void define_clock_calibration_params(OFX::ImageEffectDescriptor& desc,
                                     OFX::PageParamDescriptor& page) {
    auto* clock = define_group(desc, kParamClockGroup, kParamClockGroupLabel, false, nullptr);
    auto* clock_offset = define_overlay_int_param(desc, page, kParamFitClockOffset,
                                                  kParamFitClockOffsetLabel, -999, 999, 0, nullptr);
    clock_offset->setHint(tr(kParamFitClockOffsetHint));
    clock_offset->setParent(*clock);
    auto* zone = desc.defineChoiceParam(kParamClockTimeZone);
    set_translated_labels(*zone, kParamClockTimeZoneLabel);
    zone->setDefault(2);
    append_labelled_options(
        *zone,
        {{"Follow Computer", true}, {"Fixed UTC Offset", true}, {"Follow Activity File", true}});
    for (int option = 3; option < kClockTimeZoneOptionCount; ++option) {
        const std::string text = str(clock_time_zone_option_text(option));
        zone->appendOption(text, text);
    }
    zone->setAnimates(false);
    zone->setHint(tr(kParamClockTimeZoneHint));
    zone->setParent(*clock);
    page.addChild(*zone);
    auto* utc = define_overlay_int_param(desc, page, kParamClockUtcOffset,
                                         kParamClockUtcOffsetLabel, -720, 840, 0, nullptr);
    utc->setEnabled(false);
    utc->setHint(tr(kParamClockUtcOffsetHint));
    utc->setParent(*clock);
}

void define_help_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                        OFX::PushButtonParamDescriptor& regions_help) {
    hide(*define_button(desc, page, kParamClearCache, kParamClearCacheLabel, nullptr));
    auto* about = define_group(desc, kParamAboutGroup, kParamAboutGroupLabel, false, nullptr);
    regions_help.setParent(*about);
    define_button(desc, page, kParamDiagnostics, kParamDiagnosticsLabel, about)
        ->setHint(tr(kParamDiagnosticsHint));
    auto* version =
        define_string(desc, page, kParamVersion, kParamVersionLabel, str(kOverlayVersionText));
    make_status(*version);
    version->setParent(*about);
}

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
        if (child == kParamRelinkFit || child == kParamLayoutStatus || !param->getIsSecret()) {
            kept.push_back(child);
        }
    }
    props.propReset(kOfxParamPropPageChild);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        props.propSetString(kOfxParamPropPageChild, kept[i], static_cast<int>(i));
    }
}

void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout) {
    define_output_clip(desc);
    auto& page = *desc.definePageParam(kParamPage);
    define_update_notice_params(desc, page);
    define_layout_preset_params(desc, page, layout);
    auto* regions_help = define_fit_data_params(desc, page);
    define_gauge_selection_params(desc, page, layout);
    define_overall_display_params(desc, page, layout);
    define_activity_start_params(desc, page, false);
    define_clock_calibration_params(desc, page);
    define_help_params(desc, page, *regions_help);
    prune_page_children(desc, page);
}

} // namespace vtc
