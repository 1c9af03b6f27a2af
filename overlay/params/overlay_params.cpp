// The overlay's describe-in-context: the output clip, then the parameter groups in the order
// the host shows them.

#include "overlay/params/overlay_params.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "effect_services/params/sets/effect_params.h"
#include "i18n/ui_language.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/params/param_names.h"

namespace vtc {

using namespace params;

namespace {

// Scene layouts, layout files and the user default layout.
void define_layout_preset_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                 UserLayout layout) {
    // The presets group is top-level, with no parent group.
    auto* presets =
        define_group(desc, kParamLayoutPresets, kParamLayoutPresetsLabel, true, nullptr);
    // Each scene button gets the same hint and is hidden.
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
    // The status starts as "User default active." when a user layout was given, else "Built-in
    // default.", translated.
    auto* layout_status =
        define_string(desc, page, kParamLayoutStatus, kParamLayoutStatusLabel,
                      tr(layout != nullptr ? "User default active." : "Built-in default."));
    make_status(*layout_status);
    // Although hidden, the status stays on the page: prune_page_children keeps it by name.
    hide(*layout_status);
    layout_status->setParent(*presets);
    auto* layout_revision = define_revision(desc, page, kParamLayoutRevision);
    // Changing the revision triggers a render, but it makes no undo step and is not saved with the
    // project.
    layout_revision->setEvaluateOnChange(true);
    layout_revision->setCanUndo(false);
    layout_revision->setIsPersistant(false);
    layout_revision->setParent(*presets);
}

// The automatic selection switch, the "Edit Gauge" menu and the 26 gauge families.
void define_gauge_selection_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                   UserLayout layout) {
    auto* selection =
        define_group(desc, kParamGaugeSelection, kParamGaugeSelectionLabel, true, nullptr);
    // Automatic selection defaults to on only when no user layout is given. No layout is passed
    // for this switch.
    auto* automatic =
        define_overlay_bool_param(desc, page, kParamAutoGaugeSelection,
                                  kParamAutoGaugeSelectionLabel, layout == nullptr, nullptr);
    automatic->setAnimates(false);
    automatic->setHint(tr(kParamAutoGaugeSelectionHint));
    automatic->setParent(*selection);
    // Option 0 is "Choose Gauge...", and options 1..26 follow inspector_menu_row's order, so the
    // chosen index can be fed straight to it.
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
    // The menu does not animate, trigger renders, persist or create undo steps.
    inspector->setAnimates(false);
    inspector->setEvaluateOnChange(false);
    inspector->setIsPersistant(false);
    inspector->setCanUndo(false);
    inspector->setHint(tr(kParamInspectorGaugeHint));
    inspector->setParent(*selection);
    page.addChild(*inspector);
    // Gauge families are defined in catalogue row order, not menu order.
    for (int row = 0; row < kGaugeCatalogueSize; ++row) {
        define_gauge_params(desc, page, *selection, row, layout);
    }
}

// The global opacity, units and text language, and the hidden sync, style and snapshot state.
void define_overall_display_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                   UserLayout layout) {
    auto* global = define_group(desc, kParamGlobalGroup, kParamGlobalGroupLabel, false, nullptr);
    // These parameters get no user layout, so they always default to the given fallback, and they
    // are hidden.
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
    // A hidden three-option layout preset choice, defaulting to "compact".
    auto* preset = desc.defineChoiceParam(kParamLayoutPreset);
    set_translated_labels(*preset, kParamLayoutPresetLabel);
    preset->setDefault(0);
    preset->appendOption("compact", "Compact");
    preset->appendOption("dashboard", "Dashboard");
    preset->appendOption("route_metrics", "Route + Metrics");
    hide(*preset);
    page.addChild(*preset);
    // A hidden overall layout position defaulting to the frame centre.
    auto* position = desc.defineDouble2DParam(kParamLayoutPosition);
    set_translated_labels(*position, kPositionLabel);
    position->setDefault(0.5, 0.5);
    position->setRange(0.0, 0.0, 1.0, 1.0);
    position->setDisplayRange(0.0, 0.0, 1.0, 1.0);
    position->setHint(tr(kPositionHint));
    hide(*position);
    page.addChild(*position);
    hidden_double(kParamLayoutScale, kScaleLabel, 1.0, 0.1, 4.0);
    // Opacity, units and label language are the visible global settings, and they take the user
    // layout.
    define_overlay_double_param(desc, page, kParamOpacity, kParamOpacityLabel, 1.0, 0.0, 1.0,
                                layout)
        ->setParent(*global);
    hidden_double(kParamPanelOpacity, kPanelOpacityLabel, 0.72, 0.0, 1.0);
    auto* units = define_choice(desc, page, kParamUnits, kUnitsLabel, 0, 2, layout);
    append_labelled_options(*units, {{"Metric", true}, {"Imperial", true}});
    units->setParent(*global);
    define_label_language_param(desc, page, layout)->setParent(*global);
    // Accent, text and panel colours are hidden and never take the user layout.
    hide(*define_overlay_rgba_param(desc, page, kParamAccentColor, kParamAccentColorLabel,
                                    palette::kAccentBlue, nullptr));
    hide(*define_overlay_rgba_param(desc, page, kParamTextColor, kParamTextColorLabel,
                                    palette::kWhite, nullptr));
    hide(*define_overlay_rgba_param(desc, page, kParamPanelColor, kPanelColorLabel,
                                    with_alpha(palette::kPanelInk, 0.72f), nullptr));
    // There is one hidden string store per portable snapshot chunk. Their empty defaults mean a
    // fresh instance joins to empty text, because join_portable_layout treats empty chunks as the
    // end.
    for (int chunk = 0; chunk < kParamPortableSnapshotChunks; ++chunk) {
        auto* snapshot = desc.defineStringParam(portable_snapshot_param_name(chunk));
        set_translated_labels(*snapshot, kParamPortableSnapshotLabel);
        snapshot->setDefault({});
        make_hidden_store(*snapshot);
    }
}

} // namespace

// Rebuilds the page's child list in its original order. It keeps names that have a descriptor and
// are either not secret or are the relink and layout status parameters.
void prune_page_children(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page) {
    const OFX::PropertySet& props = page.getPropertySet();
    const std::vector<std::string> children = props.propGetStrings(kOfxParamPropPageChild);
    std::vector<std::string> kept;
    kept.reserve(children.size());
    for (const auto& child : children) {
        const OFX::ParamDescriptor* param = desc.getParamDescriptor(child);
        // Children without a descriptor are dropped.
        if (param == nullptr) {
            continue;
        }
        if (child == kParamRelinkFit || child == kParamLayoutStatus || !param->getIsSecret()) {
            kept.push_back(child);
        }
    }
    // The property is reset, then rewritten by index from 0, so no stale entries remain past the
    // new count.
    props.propReset(kOfxParamPropPageChild);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        props.propSetString(kOfxParamPropPageChild, kept[i], static_cast<int>(i));
    }
}

// The call order sets the order of groups on the page. The pruning runs last, after every child is
// added and its secret flag is set.
void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout) {
    define_output_clip(desc);
    auto& page = *desc.definePageParam(kParamPage);
    define_update_notice_params(desc, page);
    define_layout_preset_params(desc, page, layout);
    // The returned help group is handed to the help parameters below.
    auto* regions_help = define_fit_data_params(desc, page);
    define_gauge_selection_params(desc, page, layout);
    define_overall_display_params(desc, page, layout);
    define_activity_start_params(desc, page, false);
    define_clock_calibration_params(desc, page);
    define_help_params(desc, page, *regions_help);
    prune_page_children(desc, page);
}

} // namespace vtc
