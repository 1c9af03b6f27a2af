// The parameter declarations the overlay and the gauge effects share: the FIT data, activity
// start, clock calibration, update notice and help groups both declare alike, and the gauge text
// language.

#include "effect_services/params/sets/effect_params.h"

#include <array>
#include <cstdint>
#include <string>

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_names.h"
#include "i18n/ui_language.h"
#include "session/project_data_store.h"

namespace vtc {

using namespace params;

void define_output_clip(OFX::ImageEffectDescriptor& desc) {
    auto* clip = desc.defineClip(kOfxImageEffectOutputClipName);
    // A single RGBA output clip that accepts tiles.
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setSupportsTiles(true);
}

OFX::GroupParamDescriptor* define_update_notice_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page) {
    auto* group =
        define_group(desc, kParamUpdateAvailable, kParamUpdateAvailableLabel, true, nullptr);
    // The group is hidden at declaration, with the open-manager button as its only child.
    hide(*group);
    auto* open =
        define_button(desc, page, kParamUpdateOpenManager, kParamUpdateOpenManagerLabel, group);
    open->setHint(tr(kParamUpdateOpenManagerHint));
    return group;
}

OFX::PushButtonParamDescriptor* define_fit_data_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page) {
    auto* source = define_group(desc, kParamDataGroup, kParamDataGroupLabel, true, nullptr);
    auto* fit_path = define_string(desc, page, kParamFitPath, kParamFitPathLabel, {});
    fit_path->setStringType(OFX::eStringTypeFilePath);
    fit_path->setFilePathExists(true);
    fit_path->setParent(*source);
    define_button(desc, page, kParamChooseFitFile, kParamChooseFitFileLabel, source);
    define_button(desc, page, kParamImportActivity, kParamImportActivityLabel, source);
    // It is declared with no parent and returned, so that define_help_params can later move it
    // into the About group.
    auto* regions_help = define_button(desc, page, kParamTimelineRegionsHelp,
                                       kParamTimelineRegionsHelpLabel, nullptr);
    regions_help->setHint(tr(kParamTimelineRegionsHelpHint));
    // Hidden string chunks hold embedded data: 256 for the non-weather store and 16 for weather,
    // each named by embedded_data_param_name(weather, i), so the weather pass declares indices
    // 0..15.
    for (const bool weather : {false, true}) {
        const std::uint64_t chunks = weather ? 16 : 256;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            auto* chunk = desc.defineStringParam(embedded_data_param_name(weather, i));
            chunk->setDefault({});
            make_hidden_store(*chunk);
        }
    }
    auto* data_revision = define_revision(desc, page, kParamDataRevision);
    // The revision re-evaluates on change, is kept out of undo and is saved with the project, so
    // bumping it triggers a render without an undo entry.
    data_revision->setEvaluateOnChange(true);
    data_revision->setCanUndo(false);
    data_revision->setIsPersistant(true);
    data_revision->setParent(*source);
    // Declared hidden and disabled, but still parented so the key sits in the data group.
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

void define_activity_start_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                  bool open) {
    auto* start = define_group(desc, kParamActivityStart, kParamActivityStartLabel, open, nullptr);
    start->setHint(tr(kParamActivityStartHint));
    // kMaxima is indexed in step with kParamActivityStartParts and its labels, so the arrays must
    // keep the same length. Each part runs from 0 to its maximum, for example 0 to 168 for the
    // first part.
    constexpr std::array<int, 4> kMaxima{168, 59, 59, 999};
    for (std::size_t part = 0; part < kParamActivityStartParts.size(); ++part) {
        define_overlay_int_param(desc, page, kParamActivityStartParts[part],
                                 kParamActivityStartPartLabels[part], 0, kMaxima[part], 0, nullptr)
            ->setParent(*start);
    }
    // The offset runs from -999 to 999 with a default of 0.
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
    // The default is option 2 (Follow Activity File), the third of the labelled options below.
    zone->setDefault(2);
    append_labelled_options(
        *zone,
        {{"Follow Computer", true}, {"Fixed UTC Offset", true}, {"Follow Activity File", true}});
    // Options 3 and up are appended after the three labelled ones, so each index matches
    // clock_time_zone_option_text(option), whose text serves as both label and hint.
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
    // Disabled at declaration, with a range of -720 to 840 and a default of 0.
    utc->setEnabled(false);
    utc->setHint(tr(kParamClockUtcOffsetHint));
    utc->setParent(*clock);
}

void define_help_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                        OFX::PushButtonParamDescriptor& regions_help) {
    hide(*define_button(desc, page, kParamClearCache, kParamClearCacheLabel, nullptr));
    auto* about = define_group(desc, kParamAboutGroup, kParamAboutGroupLabel, false, nullptr);
    // This moves the regions help button from define_fit_data_params into About, so that function
    // must run first.
    regions_help.setParent(*about);
    define_button(desc, page, kParamDiagnostics, kParamDiagnosticsLabel, about)
        ->setHint(tr(kParamDiagnosticsHint));
    auto* version = define_string(desc, page, kParamVersion, kParamVersionLabel, str(kVersionText));
    make_status(*version);
    version->setParent(*about);
}

OFX::ChoiceParamDescriptor* define_label_language_param(OFX::ImageEffectDescriptor& desc,
                                                        OFX::PageParamDescriptor& page,
                                                        UserLayout layout) {
    // There is one option more than kUiLanguageCount. Option 0 follows the host, and options
    // 1..kUiLanguageCount map through label_language_from_option, so with five languages there
    // would be six options.
    auto* language = define_choice(desc, page, kParamLabelLanguage, kParamLabelLanguageLabel, 0,
                                   static_cast<int>(kUiLanguageCount) + 1, layout);
    const std::string follow = tr(kParamLabelLanguageFollowHost);
    language->appendOption(follow, follow);
    for (std::int32_t option = 1; option <= kUiLanguageCount; ++option) {
        const std::string name(ui_language_info(label_language_from_option(option)).menu_name);
        language->appendOption(name, name);
    }
    // Not animated, so one language holds for the whole clip.
    language->setAnimates(false);
    return language;
}

} // namespace vtc
