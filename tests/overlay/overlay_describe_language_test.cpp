// The overlay described in German: labels, hints and translated menus follow the interface
// language of the process; keys, fixed offsets and language names do not. A program of its own,
// since the language is settled once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "i18n/ui_language.h"
#include "ofx/ofx_names.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

// Runs once before any test in the program. It points APPDATA at a fresh temporary folder, so no
// real per-user files are read, and it asks for the German interface before the language is
// settled.
class GermanInterface : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<test::TempDir>();
        setenv("APPDATA", dir_->path().c_str(), 1);
        setenv("VTC_RESOLVE_LANGUAGE", "de", 1);
    }
    // Releasing the folder object after the last test, not earlier, keeps APPDATA valid while
    // every test runs.
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<test::TempDir> dir_;
};

// Registering through a namespace-scope initializer installs the environment before the tests run.
// googletest takes ownership of the object created with new.
const auto* const kGerman = ::testing::AddGlobalTestEnvironment(new GermanInterface);

// The expected texts come from the same German table the overlay uses, so the checks follow that
// table rather than fixed words.
std::string de(const char* english) {
    return std::string(translate(kUiGerman, english));
}

TEST(OverlayDescribeLanguage, TextsAreTranslatedWhenDescribed) {
    devhost::Host host;
    devhost::Binary binary(host, VTC_OVERLAY_BUNDLE);
    devhost::Plugin& overlay = binary.plugin(0);
    ASSERT_EQ(overlay.load(), kOfxStatOK);
    ASSERT_EQ(overlay.describe(), kOfxStatOK);
    ASSERT_EQ(overlay.describe_in_context(kOfxImageEffectContextGenerator), kOfxStatOK);
    EXPECT_EQ(overlay.descriptor_properties()->get_string(kOfxPropLabel), "Velotrace");
    EXPECT_EQ(overlay.descriptor_properties()->get_string(kOfxImageEffectPluginPropGrouping),
              de("Telemetry"));
    // Guards against a false pass: if the table had no entry, translate would give back the
    // English text, and every de() comparison could succeed without any translation.
    ASSERT_NE(de("Heart Rate"), "Heart Rate");

    std::map<std::string, devhost::ParamInfo> params;
    for (auto& p : overlay.parameters(kOfxImageEffectContextGenerator)) {
        params[p.name] = p;
    }
    EXPECT_EQ(params.at("gauge.heart_rate.group").label, de("Heart Rate"));
    EXPECT_EQ(params.at("gauge.clock_time.value_scale").label, de("Clock Time Size"));
    EXPECT_EQ(params.at("layout.status").default_value,
              devhost::ParamValue(de("Built-in default.")));
    EXPECT_EQ(params.at("style.units").options,
              (std::vector<std::string>{de("Metric"), de("Imperial")}));
    EXPECT_EQ(params.at("layout.inspector_gauge").options[6], de("Heart Rate"));
    const auto& zones = params.at("data.clock_time_zone").options;
    EXPECT_EQ(zones[0], de("Follow Computer"));
    // Fixed UTC offsets, font names and the 24h/12h format names keep the same text in every
    // interface language.
    EXPECT_EQ(zones[3], "UTC-12:00");
    const auto& languages = params.at("content.label_language").options;
    EXPECT_EQ(languages[0], de("Follow Resolve"));
    // The language menu shows each language under its own name, so "Deutsch" stays the same
    // whatever the interface language is.
    EXPECT_EQ(languages[5], "Deutsch");
    EXPECT_EQ(params.at("gauge.pace.value_font").options[0], "Helvetica Neue");
    EXPECT_EQ(params.at("gauge.pace.value_weight").options[2], de("Bold"));
    EXPECT_EQ(params.at("gauge.clock_time.clock_format").options[0], "24h");
    EXPECT_EQ(overlay.parameter_properties(kOfxImageEffectContextGenerator, "data.reload")
                  ->get_string(kOfxParamPropHint),
              de("Reload this FIT after replacing the file. If it moved, use Choose FIT File to "
                 "relink this clip."));
    EXPECT_EQ(overlay.unload(), kOfxStatOK);
}

} // namespace
} // namespace vtc
