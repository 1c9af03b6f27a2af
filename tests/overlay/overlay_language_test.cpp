// The overlay in the language that "VTC_RESOLVE_LANGUAGE" names. The plug-in settles its
// language once per process, so this runs in an executable of its own.

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "i18n/ui_language.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using namespace vtc::devhost;

TEST(OverlayLanguage, TheEnvironmentChoosesGermanAndStockStatusesStayStock) {
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    ::setenv("VTC_RESOLVE_LANGUAGE", "de", 1);
    Host host;
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    Plugin& overlay = binary.plugin(0);

    InstanceOptions options;
    options.project_size = {192, 108};
    auto stock = overlay.create_instance(options);
    ASSERT_TRUE(stock);
    // The stored status is the German "Built-in default.": still the stock selection.
    EXPECT_EQ(stock->string_value("layout.status"),
              std::string(translate(kUiGerman, "Built-in default.")));
    EXPECT_TRUE(stock->bool_value("layout.auto_gauge_selection"));

    options.saved_values = {{"gauge.power.enabled", std::nullopt, "true"}};
    auto custom = overlay.create_instance(options);
    ASSERT_TRUE(custom);
    EXPECT_FALSE(custom->bool_value("layout.auto_gauge_selection"));
    EXPECT_EQ(custom->string_value("layout.status"),
              std::string(translate(kUiGerman, "Existing Gauge selection preserved.")));

    options.saved_values = {{"data.fit_path", std::nullopt, "/nonexistent/activity.fit"}};
    auto missing = overlay.create_instance(options);
    ASSERT_TRUE(missing);
    const auto warning = host.persistent_message(missing->handle());
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text.rfind(std::string(translate(kUiGerman, "Error: ")), 0), 0u);
    EXPECT_NE(warning->text.find(std::string(translate(kUiGerman, "FIT file is unavailable."))),
              std::string::npos);
}

} // namespace
} // namespace vtc
