#include <gtest/gtest.h>

#include <string>

#include "effect_services/params/groups/text_params.h"

namespace vtc {
namespace {

// One rule, two visible results: a gauge effect describes an empty label and shows its effect's
// display name in a translated gauge text language; the overlay also translates the catalogue's
// stock label, and names the kind as its catalogue does. A label the user typed, and English,
// keep the text as it is (English leaves an empty label to the renderer's stock one).
TEST(GaugeLabel, ShownLabelByFormLanguageAndTypedText) {
    struct Case {
        const char* typed;
        const char* described;
        UiLanguage language;
        GaugeKind kind;
        EffectForm form;
        const char* shown;
    };
    const Case cases[] = {
        {"", "", kUiGerman, kGaugeTopProgress, EffectForm::gauge, "Distanzfortschritt"},
        {"", "", kUiGerman, kGaugeTopProgress, EffectForm::overlay, "Fortschritt oben"},
        {"", "", kUiGerman, kGaugeHeartRate, EffectForm::overlay, "Herzfrequenz"},
        {"HR", "HR", kUiGerman, kGaugeHeartRate, EffectForm::overlay, "Herzfrequenz"},
        {"Puls", "HR", kUiGerman, kGaugeHeartRate, EffectForm::overlay, "Puls"},
        {"HR", "", kUiGerman, kGaugePace, EffectForm::gauge, "HR"},
        {"", "", kUiEnglish, kGaugePace, EffectForm::gauge, ""},
        {"HR", "HR", kUiEnglish, kGaugeHeartRate, EffectForm::overlay, "HR"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_gauge_label(c.typed, c.described, c.language, c.kind, c.form), c.shown)
            << "'" << c.typed << "' kind " << c.kind
            << (c.form == EffectForm::overlay ? " overlay" : " gauge");
    }
}

} // namespace
} // namespace vtc
