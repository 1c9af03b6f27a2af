// The gauge effects in the language that "VTC_RESOLVE_LANGUAGE" names. The plug-in settles its
// language once per process, so this runs in an executable of its own.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/ui_language.h"
#include "ofx/ofx_names.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using namespace vtc::devhost;

// The context name passed to describe_in_context and parameters, so the parameters read are the
// ones described for the generator context.
constexpr const char* kGenerator = "OfxImageEffectContextGenerator";

TEST(GaugeLanguage, DescriptionsAreInTheInterfaceLanguageAndFontNamesAreNot) {
    // APPDATA points at a fresh temporary directory so no stored settings can choose the language;
    // both variables are set before the host and the binary exist.
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    ::setenv("VTC_RESOLVE_LANGUAGE", "de", 1);
    Host host;
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    // tr looks up the German text for an English string, so the expectations follow the
    // translation table rather than fixed German words.
    const auto tr = [](const char* english) { return std::string(translate(kUiGerman, english)); };

    Plugin& pace = *binary.find("com.vantomel.Velotrace.Pace");
    ASSERT_EQ(pace.load(), kOfxStatOK);
    ASSERT_EQ(pace.describe(), kOfxStatOK);
    EXPECT_EQ(pace.descriptor_properties()->get_string(kOfxPropLabel), tr("Pace"));
    EXPECT_EQ(pace.descriptor_properties()->get_string(kOfxImageEffectPluginPropGrouping),
              tr("Telemetry/Gauges"));
    // Without this check, a translation equal to the English would let the label and grouping
    // checks pass even if nothing were translated.
    EXPECT_NE(tr("Telemetry/Gauges"), "Telemetry/Gauges");
    ASSERT_EQ(pace.describe_in_context(kGenerator), kOfxStatOK);
    for (const ParamInfo& p : pace.parameters(kGenerator)) {
        if (p.name == "style.opacity") {
            EXPECT_EQ(p.label, tr("Opacity"));
            EXPECT_NE(p.label, "Opacity");
        }
        // The font options must match these English names exactly, untranslated.
        if (p.name == "typography.value_font") {
            EXPECT_EQ(p.options, (std::vector<std::string>{"Helvetica Neue", "Avenir Next", "Menlo",
                                                           "Arial"}));
        }
    }

    // The device's name stays in the label.
    Plugin& stryd = *binary.find("com.vantomel.Velotrace.FootpodPower");
    ASSERT_EQ(stryd.load(), kOfxStatOK);
    ASSERT_EQ(stryd.describe(), kOfxStatOK);
    // Only checks that "Stryd" appears somewhere in the translated label.
    EXPECT_NE(stryd.descriptor_properties()->get_string(kOfxPropLabel).find("Stryd"),
              std::string::npos);
    // The plug-ins are unloaded in the reverse order of loading.
    EXPECT_EQ(stryd.unload(), kOfxStatOK);
    EXPECT_EQ(pace.unload(), kOfxStatOK);
}

} // namespace
} // namespace vtc
