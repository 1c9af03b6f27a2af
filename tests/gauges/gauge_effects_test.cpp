// The gauge effects as a host sees them: the Velotrace bundle loaded by the development host,
// its plug-in list, the parameter sets of a few kinds, the frames of every kind and the render
// road's time mapping.

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gauges/gauge_factory.h"
#include "ofx/ofx_names.h"
#include "tests/core/fit_activity_builder.h"
#include "tests/render/png_io.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using namespace vtc::devhost;
namespace fs = std::filesystem;

// The context name that describe() passes to describe_in_context, and under which it reads the
// descriptor and the parameter list.
constexpr const char* kGenerator = "OfxImageEffectContextGenerator";
// 600 s × 25 = 15000, the frame time the tests render at, ten minutes into the sample activity.
constexpr double kTenMinutes = 600.0 * 25.0; // host frames at 25 fps
// Joined to each suffix by id_of to make a gauge identifier; the overlay's identifier is the
// prefix without its trailing dot.
constexpr const char* kPrefix = "com.vantomel.Velotrace.";

// The 24 effects in the order the plug-in lists them, after the overlay.
const std::array<const char*, 24> kSuffixes{"Pace",
                                            "Speed",
                                            "Cadence",
                                            "Power",
                                            "StrideLength",
                                            "VerticalOscillation",
                                            "GroundContactTime",
                                            "GroundContactTimePercent",
                                            "GroundContactTimeBalance",
                                            "VerticalRatio",
                                            "RespirationRate",
                                            "StepSpeedLoss",
                                            "FormPower",
                                            "AirPower",
                                            "LegSpringStiffness",
                                            "Calories",
                                            "ActivityTime",
                                            "ClockTime",
                                            "Distance",
                                            "DistanceProgress",
                                            "Route",
                                            "Altitude",
                                            "Weather",
                                            "FootpodPower"};

// For example, "Pace" gives "com.vantomel.Velotrace.Pace", the form binary_->find and the
// bundle-order test expect.
std::string id_of(const char* suffix) {
    return std::string(kPrefix) + suffix;
}

// One host and one loaded bundle shared by every test of the suite, with APPDATA pointed at a
// temporary folder so the per-user files the effects read and write stay inside it.
class GaugeEffects : public ::testing::Test {
protected:
    // The environment is set before the host and bundle exist, so any read of APPDATA during
    // loading already sees the temporary folder.
    static void SetUpTestSuite() {
        settings_ = new test::TempDir();
        ::setenv("APPDATA", settings_->path().c_str(), 1);
        ::unsetenv("VTC_RESOLVE_LANGUAGE");
        host_ = new Host();
        binary_ = new Binary(*host_, VTC_VELOTRACE_BUNDLE);
    }
    // Deleted in reverse order of creation: the bundle was built over the host, so it goes first,
    // and the temporary folder goes last.
    static void TearDownTestSuite() {
        delete binary_;
        delete host_;
        delete settings_;
    }
    // The host keeps given-back images for the next render, as hosts do; a test starts from
    // cleared ones.
    void TearDown() override {
        // The test's references to images are released first, then the host's kept images are
        // dropped, so the next test cannot receive a previous test's pixels.
        images_.clear();
        host_->drop_kept_images();
    }

    // Throws rather than returning null, so a missing plug-in fails the test with its suffix
    // instead of leading to a null dereference.
    static Plugin& gauge(const char* suffix) {
        Plugin* plugin = binary_->find(id_of(suffix));
        if (plugin == nullptr) {
            throw std::runtime_error(std::string("no plug-in ") + suffix);
        }
        return *plugin;
    }

    // Always forces a 384×216 project whatever the options say, and passes the assignments as
    // saved values. A failed status is reported with EXPECT, so the test goes on and the returned
    // pointer may be null.
    static std::unique_ptr<Instance> make(const char* suffix,
                                          std::vector<ParamAssignment> values = {},
                                          InstanceOptions options = {}) {
        options.project_size = {384, 216};
        options.saved_values = std::move(values);
        OfxStatus status = kOfxStatOK;
        auto instance = gauge(suffix).create_instance(options, &status);
        EXPECT_EQ(status, kOfxStatOK) << suffix;
        return instance;
    }

    // The hour-long FIT file from the source tree that most renders read.
    static std::string sample_activity() {
        return (test::source_dir() / "tests/data/fit/run_1h.fit").string();
    }

    // Every image returned is kept in images_ until TearDown. Callers can therefore bind a
    // reference to *render(...).image even though the RenderResult itself is a temporary.
    static RenderResult render(Instance& instance, double time, const std::string& depth,
                               bool interactive = false, OfxRectI window = {0, 0, 0, 0}) {
        RenderRequest request;
        request.time = time;
        request.depth = depth;
        request.interactive = interactive;
        request.window = window;
        RenderResult result = instance.render(request);
        if (result.image) {
            images_.push_back(result.image);
        }
        return result;
    }

    // Loads and describes the plug-in only when it has no generator descriptor yet, so later calls
    // reuse the first description. The result is keyed by parameter name, and a repeated name
    // keeps its last entry.
    static std::map<std::string, ParamInfo> describe(const char* suffix) {
        Plugin& plugin = gauge(suffix);
        if (plugin.context_descriptor_properties(kGenerator) == nullptr) {
            EXPECT_TRUE(plugin.loaded() || plugin.load() == kOfxStatOK);
            EXPECT_EQ(plugin.describe(), kOfxStatOK);
            EXPECT_EQ(plugin.describe_in_context(kGenerator), kOfxStatOK);
        }
        std::map<std::string, ParamInfo> params;
        for (const auto& p : plugin.parameters(kGenerator)) {
            params[p.name] = p;
        }
        return params;
    }

    // Shared by the whole suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
    static inline test::TempDir* settings_ = nullptr;
    static inline Host* host_ = nullptr;
    static inline Binary* binary_ = nullptr;
    // Holds the render results' images alive for the length of one test.
    static inline std::vector<std::shared_ptr<RenderedImage>> images_;
};

// The smallest half-open box around every drawn pixel, plus the number of such pixels.
struct DrawnBox {
    int count = 0;
    // The start values lose to any real pixel, so the first drawn pixel sets all four edges. An
    // image with nothing drawn keeps count 0 and an inverted box.
    int x1 = 1 << 30;
    int y1 = 1 << 30;
    int x2 = -1;
    int y2 = -1;
};

// A pixel counts as drawn when its alpha is above zero. For example, a single drawn pixel at (5,7)
// gives count 1 and the box 5,7–6,8.
DrawnBox drawn_box(const RenderedImage& image) {
    DrawnBox box;
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
            // Channel 3 is alpha.
            if (image.pixel(x, y)[3] > 0.0f) {
                ++box.count;
                box.x1 = std::min(box.x1, x);
                box.y1 = std::min(box.y1, y);
                box.x2 = std::max(box.x2, x + 1);
                box.y2 = std::max(box.y2, y + 1);
            }
        }
    }
    return box;
}

// Walks only a's bounds, so b must cover them. The result is the largest absolute difference over
// the four channels of any pixel, and 0 only when the two images are equal there.
float largest_difference(const RenderedImage& a, const RenderedImage& b) {
    float worst = 0;
    for (int y = a.bounds().y1; y < a.bounds().y2; ++y) {
        for (int x = a.bounds().x1; x < a.bounds().x2; ++x) {
            const auto p = a.pixel(x, y);
            const auto q = b.pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                worst = std::max(worst, std::fabs(p[c] - q[c]));
            }
        }
    }
    return worst;
}

// 25 plug-ins: index 0 is the overlay, at minor version 86. Indices 1 to 24 follow kSuffixes in
// order, each at version 0.40 with the image-effect API.
TEST_F(GaugeEffects, TheBundleListsTheOverlayThenTheGaugesInTheirOrder) {
    ASSERT_EQ(binary_->plugin_count(), 25);
    EXPECT_EQ(binary_->plugin(0).identifier(), "com.vantomel.Velotrace");
    EXPECT_EQ(binary_->plugin(0).version_minor(), 86u);
    for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
        Plugin& plugin = binary_->plugin(static_cast<int>(i) + 1);
        EXPECT_EQ(plugin.identifier(), id_of(kSuffixes[i]));
        EXPECT_EQ(plugin.version_major(), 0u);
        EXPECT_EQ(plugin.version_minor(), 40u);
        EXPECT_EQ(plugin.api(), "OfxImageEffectPluginAPI");
    }
}

// Raw numbers are cast to GaugeKind. The four in the first loop must yield empty identifier and
// name, while the five pairs must yield exactly those display names.
TEST(GaugeKindInfo, NamesTheKindsWithAnEffect) {
    for (const int kind : {21, 24, 26, -1}) {
        const GaugeKindInfo info = gauge_kind_info(static_cast<GaugeKind>(kind));
        EXPECT_TRUE(info.identifier.empty()) << kind;
        EXPECT_TRUE(info.display_name.empty()) << kind;
    }
    const std::array<std::pair<int, const char*>, 5> named{{{12, "Stryd Form Power"},
                                                            {8, "Ground Contact Balance"},
                                                            {22, "Distance Progress"},
                                                            {25, "Stryd Power"},
                                                            {7, "Ground Contact Time %"}}};
    for (const auto& [kind, name] : named) {
        EXPECT_EQ(gauge_kind_info(static_cast<GaugeKind>(kind)).display_name, name);
    }
    EXPECT_EQ(gauge_kind_info(kGaugeFormPower).identifier, "com.vantomel.Velotrace.FormPower");
}

// The variable is named pace but holds the FootpodPower plug-in, whose label is "Stryd Power". It
// is loaded only if not already loaded, because the suite shares one bundle.
TEST_F(GaugeEffects, DescribeNamesTheEffectAndDeclaresAGenerator) {
    Plugin& pace = gauge("FootpodPower");
    if (!pace.loaded()) {
        ASSERT_EQ(pace.load(), kOfxStatOK);
    }
    ASSERT_EQ(pace.describe(), kOfxStatOK);
    PropertyStore& d = *pace.descriptor_properties();
    EXPECT_EQ(d.get_string(kOfxPropLabel), "Stryd Power");
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginPropGrouping), "Telemetry/Gauges");
    EXPECT_EQ(d.get_string(kOfxPropPluginDescription),
              "Independent transparent telemetry gauge driven by a local FIT file.");
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedContexts),
              std::vector<std::string>{kOfxImageEffectContextGenerator});
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedPixelDepths),
              (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthFloat}));
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsTiles), 1);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginRenderThreadSafety),
              kOfxImageEffectRenderFullySafe);
}

// Parameters per type, counted by hand from the declaration steps of each kind.
TEST_F(GaugeEffects, EachKindDeclaresItsFlatParameterSet) {
    // Expected number of parameters of each type for one kind.
    struct Case {
        const char* suffix;
        std::map<std::string, int> counts;
    };
    const std::vector<Case> cases{
        {"Pace",
         {{kOfxParamTypeGroup, 7},
          {kOfxParamTypePushButton, 9},
          {kOfxParamTypeString, 277},
          {kOfxParamTypeInteger, 6},
          {kOfxParamTypeChoice, 10},
          {kOfxParamTypeBoolean, 6},
          {kOfxParamTypeDouble, 9},
          {kOfxParamTypeRGBA, 5},
          {kOfxParamTypeDouble2D, 3},
          {kOfxParamTypePage, 1}}},
        {"Speed",
         {{kOfxParamTypeGroup, 7},
          {kOfxParamTypePushButton, 9},
          {kOfxParamTypeString, 277},
          {kOfxParamTypeInteger, 6},
          {kOfxParamTypeChoice, 11},
          {kOfxParamTypeBoolean, 6},
          {kOfxParamTypeDouble, 9},
          {kOfxParamTypeRGBA, 5},
          {kOfxParamTypeDouble2D, 3},
          {kOfxParamTypePage, 1}}},
        {"ClockTime",
         {{kOfxParamTypeGroup, 8},
          {kOfxParamTypePushButton, 9},
          {kOfxParamTypeString, 277},
          {kOfxParamTypeInteger, 8},
          {kOfxParamTypeChoice, 12},
          {kOfxParamTypeBoolean, 6},
          {kOfxParamTypeDouble, 9},
          {kOfxParamTypeRGBA, 5},
          {kOfxParamTypeDouble2D, 3},
          {kOfxParamTypePage, 1}}},
        {"Route",
         {{kOfxParamTypeGroup, 7},
          {kOfxParamTypePushButton, 9},
          {kOfxParamTypeString, 277},
          {kOfxParamTypeInteger, 6},
          {kOfxParamTypeChoice, 10},
          {kOfxParamTypeBoolean, 6},
          {kOfxParamTypeDouble, 11},
          {kOfxParamTypeRGBA, 8},
          {kOfxParamTypePage, 1}}},
        {"DistanceProgress",
         {{kOfxParamTypeGroup, 7},
          {kOfxParamTypePushButton, 9},
          {kOfxParamTypeString, 277},
          {kOfxParamTypeInteger, 6},
          {kOfxParamTypeChoice, 12},
          {kOfxParamTypeBoolean, 9},
          {kOfxParamTypeDouble, 12},
          {kOfxParamTypeRGBA, 6},
          {kOfxParamTypeDouble2D, 3},
          {kOfxParamTypePage, 1}}},
        {"Altitude",
         {{kOfxParamTypeGroup, 13},
          {kOfxParamTypePushButton, 9},
          {kOfxParamTypeString, 277},
          {kOfxParamTypeInteger, 8},
          {kOfxParamTypeChoice, 17},
          {kOfxParamTypeBoolean, 13},
          {kOfxParamTypeDouble, 18},
          {kOfxParamTypeRGBA, 11},
          {kOfxParamTypeDouble2D, 4},
          {kOfxParamTypePage, 1}}},
        {"Weather",
         {{kOfxParamTypeGroup, 8},
          {kOfxParamTypePushButton, 10},
          {kOfxParamTypeString, 281},
          {kOfxParamTypeInteger, 7},
          {kOfxParamTypeChoice, 11},
          {kOfxParamTypeBoolean, 9},
          {kOfxParamTypeDouble, 12},
          {kOfxParamTypeRGBA, 5},
          {kOfxParamTypeDouble2D, 4},
          {kOfxParamTypePage, 1}}},
    };
    // Tallies the described parameters by type. Map equality also fails on any extra type: Route
    // lists no Double2D entry, so it must declare none.
    for (const Case& c : cases) {
        std::map<std::string, int> counts;
        for (const auto& [name, info] : describe(c.suffix)) {
            ++counts[info.type];
        }
        EXPECT_EQ(counts, c.counts) << c.suffix;
    }
}

// A sample of keys per kind: present or absent, hidden or shown, label and default.
TEST_F(GaugeEffects, EachKindHidesWhatDoesNotApplyAndLabelsItsElements) {
    // One key's expectation. An empty secret means the key must be absent. A null label skips the
    // label check, and a monostate value skips the default check.
    struct Expect {
        const char* key;
        std::optional<bool> secret; // nothing: the key is not declared
        const char* label = nullptr;
        ParamValue value = {};
    };
    struct Case {
        const char* suffix;
        std::vector<Expect> keys;
    };
    const std::vector<Case> cases{
        {"Pace",
         {{"style.units", false, "Units", 0},
          {"content.label_override", false, "Label Text", std::string()},
          {"content.unit_override", false, "Unit Text"},
          {"content.shows_label", false, "Show Label", 1},
          {"content.shows_unit", false, "Show Unit", 1},
          {"settings.shows_value", false, "Show Value", 1},
          {"settings.label_position", false, "Label Position"},
          {"settings.unit_position", false, "Unit Position"},
          {"settings.decimal_places", std::nullopt},
          {"progress.distance_unit", true},
          {"style.accent_color", false, "Value Color",
           std::array<double, 4>{0.16f, 0.82f, 0.98f, 1.0}},
          {"data.status", true},
          {"data.relink_fit", true},
          {"weather.status", std::nullopt},
          {"style.opacity", false, "Opacity", 1.0}}},
        {"Cadence", {{"style.units", true}, {"settings.decimal_places", std::nullopt}}},
        {"Speed", {{"settings.decimal_places", false, "Decimal Places", 0}}},
        {"LegSpringStiffness",
         {{"style.accent_color", false, "Value Color",
           std::array<double, 4>{0.96f, 0.98f, 1.0, 0.9f}}}},
        {"Route",
         {{"content.group", true},
          {"typography.group", true},
          {"style.panel_color", false},
          {"appearance.shows_panel", false, "Show Panel", 0},
          {"style.panel_opacity", false},
          {"appearance.corner_radius", false},
          {"appearance.alignment", true},
          {"style.accent_color", true},
          {"route.completed_color", false, "Completed Color"},
          {"route.marker_color", false, "Arrow Color"},
          {"route.line_width", false, "Line Width", 5.5},
          {"settings.shows_marker", false, "Show Arrow", 1},
          {"settings.value_position", std::nullopt},
          {"data.status", true}}},
        {"DistanceProgress",
         {{"progress.distance_unit", false, "Distance Unit", 1},
          {"progress.distance_decimal_places", false, "Decimal Places", 0},
          {"progress.current_distance_rounding", false, "Current Distance Rounding", 0},
          {"settings.shows_label", false, "Show Start Distance", 1},
          {"settings.shows_value", false, "Show Current Distance", 1},
          {"settings.shows_unit", false, "Show Total Distance", 1},
          {"settings.shows_marker", false, "Show Knob", 1},
          {"settings.label_position", false, "Start Distance Position"},
          {"style.accent_color", false, "Current Distance Color",
           std::array<double, 4>{1.0, 0.38f, 0.42f, 0.95f}},
          {"style.text_color", false, "Start Distance Color"},
          {"style.unit_color", false, "Total Distance Color"},
          {"typography.value_scale", false, "Current Distance Size"},
          {"appearance.shows_panel", true},
          {"style.panel_color", true},
          {"content.label_override", true},
          {"content.unit_override", true},
          {"progress.knob_size", false, "Knob Size", 28.0},
          {"progress.track_color", false, "Track Color", std::array<double, 4>{1, 1, 1, 0.5}}}},
        {"ClockTime",
         {{"content.shows_unit", false, "Show AM/PM", 0},
          {"content.shows_label", false, "Show Label", 0},
          {"appearance.shows_panel", false, "Show Panel", 0},
          {"settings.shows_value", false, "Show Clock Time", 1},
          {"clock.format", false, "Clock Format", 0},
          {"data.clock_time_zone", false, "Clock Time Zone", 2},
          {"typography.value_font", false, "Clock Time Font", 2},
          {"typography.label_font", false, "Label Font", 0},
          {"style.text_color", false, "Label Color"}}},
        {"Weather",
         {{"content.label_override", false, "Weather Title Text"},
          {"weather.temperature_text", false, "Temperature Text"},
          {"weather.detail_text", false, "Weather Detail"},
          {"weather.temperature_scale", false, "Temperature Size Multiplier", 1.0},
          {"weather.humidity_scale", false, "Weather Detail Size Multiplier", 1.0},
          {"weather.humidity_position", false, "Weather Detail Position"},
          {"settings.label_position", false, "Weather Title Position"},
          {"settings.value_position", std::nullopt},
          {"settings.shows_marker", false, "Show Weather Icon", 1},
          {"weather.status", false, "Weather Status", "Enter an OpenWeather API key."},
          {"weather.revision", true},
          {"content.unit_override", true},
          {"style.text_color", false, "Weather Title Color"},
          {"style.accent_color", false, "Temperature Color"}}},
    };
    // For each kind, a key whose secret is empty must be missing; otherwise it must exist with
    // that hidden flag, and with the label and default when given.
    for (const Case& c : cases) {
        const auto params = describe(c.suffix);
        for (const Expect& e : c.keys) {
            const auto it = params.find(e.key);
            if (!e.secret) {
                EXPECT_EQ(it, params.end()) << c.suffix << " " << e.key;
                continue;
            }
            // ASSERT stops this test here, because the checks below dereference the iterator.
            ASSERT_NE(it, params.end()) << c.suffix << " " << e.key;
            EXPECT_EQ(it->second.secret, *e.secret) << c.suffix << " " << e.key;
            if (e.label != nullptr) {
                EXPECT_EQ(it->second.label, e.label) << c.suffix << " " << e.key;
            }
            // Both sides go through format_param_value, so the check compares formatted text, not
            // which alternative each variant holds.
            if (!std::holds_alternative<std::monostate>(e.value)) {
                EXPECT_EQ(format_param_value(it->second.default_value), format_param_value(e.value))
                    << c.suffix << " " << e.key;
            }
        }
    }
    // The clock time zone menu has 41 options, and option 26 is "UTC+05:45". The minutes-offset
    // field is declared but disabled, and the clock group sits at top level with no parent.
    const auto clock = describe("ClockTime");
    const ParamInfo& zone = clock.at("data.clock_time_zone");
    ASSERT_EQ(zone.options.size(), 41u);
    EXPECT_EQ(zone.options[26], "UTC+05:45");
    EXPECT_FALSE(clock.at("data.clock_utc_offset_minutes").enabled);
    EXPECT_EQ(clock.at("data.clock_group").parent, "");
    EXPECT_EQ(describe("Weather").at("weather.group").parent, "content.group");
    EXPECT_EQ(describe("Weather").at("weather.temperature_scale").parent, "typography.group");
    EXPECT_EQ(describe("Altitude").at("typography.label_scale").parent,
              "altitude.label_text_group");
    EXPECT_EQ(describe("Altitude").at("style.accent_color").label, "Completed Line Color");
}

// The unit menus of every effect: "Units" offers Metric then Imperial, Metric chosen, shown only
// for pace, speed, distance, altitude and distance progress; "Distance Unit" offers meters then
// kilometres or miles, the latter chosen, shown only for distance progress.
TEST_F(GaugeEffects, TheUnitMenusOfferTheirChoicesWhereTheKindHasUnits) {
    // The kinds whose "Units" menu is shown; every other kind declares it hidden.
    const std::vector<std::string> with_units{"Pace", "Speed", "Distance", "Altitude",
                                              "DistanceProgress"};
    struct Menu {
        const char* key;
        const char* label;
        std::vector<std::string> options;
        int default_option;
    };
    const Menu menus[] = {
        {"style.units", "Units", {"Metric", "Imperial"}, 0},
        {"progress.distance_unit",
         "Distance Unit",
         {"Meters (m)", "Kilometers / Miles (km / mile)"},
         1},
    };
    for (const char* suffix : kSuffixes) {
        const auto params = describe(suffix);
        // shown[m] pairs with menus[m]: the first entry is for "style.units", the second for
        // "progress.distance_unit", which only DistanceProgress shows.
        const bool shown[] = {std::find(with_units.begin(), with_units.end(), suffix) !=
                                  with_units.end(),
                              std::string(suffix) == "DistanceProgress"};
        for (std::size_t m = 0; m < std::size(menus); ++m) {
            SCOPED_TRACE(std::string(suffix) + " " + menus[m].key);
            const auto it = params.find(menus[m].key);
            ASSERT_NE(it, params.end());
            const ParamInfo& menu = it->second;
            EXPECT_EQ(menu.type, kOfxParamTypeChoice);
            EXPECT_EQ(menu.label, menus[m].label);
            EXPECT_EQ(menu.options, menus[m].options);
            EXPECT_EQ(menu.default_value, ParamValue(menus[m].default_option));
            // Both menus are declared for every kind, under content.group, and hidden exactly
            // where they are not shown.
            EXPECT_EQ(menu.secret, !shown[m]);
            EXPECT_EQ(menu.parent, "content.group");
        }
    }
}

// The saved key reaches an instance when it is built, never the described default, which a
// host may keep in its own files.
TEST_F(GaugeEffects, TheStoredWeatherKeyFillsANewInstanceNotTheDescription) {
    // Writes a stored key into the settings folder, readable and writable by its owner only,
    // before any Weather instance exists.
    const fs::path folder = settings_->path() / "Velotrace";
    fs::create_directories(folder);
    std::ofstream(folder / "openweather-api-key") << "stored-key\n";
    fs::permissions(folder / "openweather-api-key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const auto params = describe("Weather");
    // The described default stays empty although the file exists.
    EXPECT_EQ(format_param_value(params.at("weather.openweather_api_key").default_value), "");
    auto fresh = make("Weather");
    EXPECT_EQ(fresh->string_value("weather.openweather_api_key"), "stored-key");
    // A saved value given at creation wins over the stored key.
    auto typed = make("Weather", {{"weather.openweather_api_key", std::nullopt, "typed"}});
    EXPECT_EQ(typed->string_value("weather.openweather_api_key"), "typed");
    // Removed at the end so that later tests in the shared fixture start without a stored key.
    fs::remove(folder / "openweather-api-key");
}

// Every kind draws its gauge around the frame's centre from the sample activity, in both
// depths alike, and nothing after the activity's end.
TEST_F(GaugeEffects, EveryKindRendersItsGaugeInBothDepths) {
    // For every kind: a render at ten minutes in both depths, then one after the activity's end.
    for (const char* suffix : kSuffixes) {
        SCOPED_TRACE(suffix);
        auto instance = make(suffix, {{"data.fit_path", std::nullopt, sample_activity()}});
        const RenderResult f = render(*instance, kTenMinutes, "OfxBitDepthFloat");
        const RenderResult b = render(*instance, kTenMinutes, "OfxBitDepthByte");
        ASSERT_EQ(f.status, kOfxStatOK);
        ASSERT_EQ(b.status, kOfxStatOK);
        const DrawnBox box = drawn_box(*f.image);
        EXPECT_GT(box.count, 20);
        // The centre of the 384×216 frame is (192,108). The drawn box must reach across it on both
        // axes.
        EXPECT_TRUE(box.x1 <= 192 && box.x2 > 192 && box.y1 <= 108 && box.y2 > 108)
            << box.x1 << "," << box.y1 << "-" << box.x2 << "," << box.y2;
        // The 8-bit frame may differ from the float one by at most two steps of 1/255 in any
        // channel.
        EXPECT_LE(largest_difference(*f.image, *b.image), 2.0f / 255.0f);
        // 4000 s × 25 = 100000 frames, past the end of the sample activity, so nothing may be
        // drawn.
        const RenderResult after = render(*instance, 4000.0 * 25.0, "OfxBitDepthFloat");
        EXPECT_EQ(drawn_box(*after.image).count, 0);
    }
}

// Frames of a playing video go through the instance's layers, which redraw only what changed:
// each must equal the same frame drawn whole by a fresh instance, in both depths.
TEST_F(GaugeEffects, FramesThroughTheLayersEqualFramesDrawnWhole) {
    // One instance plays four frames 25 host frames, or one second, apart. Each frame is compared
    // with the same time drawn by a new instance.
    for (const char* suffix : {"Speed", "Altitude", "Route", "DistanceProgress"}) {
        for (const char* depth : {"OfxBitDepthByte", "OfxBitDepthFloat"}) {
            SCOPED_TRACE(std::string(suffix) + " " + depth);
            const std::vector<ParamAssignment> values{
                {"data.fit_path", std::nullopt, sample_activity()}};
            auto playing = make(suffix, values);
            for (int frame = 0; frame < 4; ++frame) {
                const double time = kTenMinutes + 25.0 * frame;
                const RenderResult layered = render(*playing, time, depth);
                // The new instance is a temporary gone at the end of the statement; its image
                // lives on in images_.
                const RenderResult whole = render(*make(suffix, values), time, depth);
                ASSERT_EQ(layered.status, kOfxStatOK);
                ASSERT_EQ(whole.status, kOfxStatOK);
                // The comparison is exact: any difference left by a partial redraw fails it.
                EXPECT_EQ(largest_difference(*layered.image, *whole.image), 0.0f) << frame;
            }
        }
    }
}

// Frames without text are exact on any machine: the route, and the altitude chart with its
// texts switched off. To regenerate after an intended change, run with VTC_REGENERATE_GOLDEN=1
// and look at the files under tests/gauges/golden/ before committing them.
TEST_F(GaugeEffects, TextlessFramesMatchTheirImages) {
    // A kind, the base of its golden file names, and the assignments that switch off its text.
    struct Scene {
        const char* suffix;
        const char* name;
        std::vector<ParamAssignment> values;
    };
    const std::vector<Scene> scenes{
        {"Route", "route", {}},
        {"Altitude",
         "altitude",
         {{"content.shows_label", std::nullopt, "false"},
          {"content.shows_unit", std::nullopt, "false"},
          {"altitude.shows_value", std::nullopt, "false"},
          {"altitude.shows_min_max", std::nullopt, "false"},
          {"altitude.shows_time_labels", std::nullopt, "false"}}},
    };
    for (const Scene& scene : scenes) {
        // The activity path is appended after the scene's own assignments.
        std::vector<ParamAssignment> values = scene.values;
        values.push_back({"data.fit_path", std::nullopt, sample_activity()});
        auto instance = make(scene.suffix, values);
        // One instance renders both depths, compared with separate files.
        for (const bool is_float : {false, true}) {
            SCOPED_TRACE(std::string(scene.name) + (is_float ? " float" : " 8-bit"));
            const RenderResult result =
                render(*instance, kTenMinutes, is_float ? "OfxBitDepthFloat" : "OfxBitDepthByte");
            ASSERT_EQ(result.status, kOfxStatOK);
            const RenderedImage& image = *result.image;
            test::PngImage actual;
            actual.width = image.width();
            actual.height = image.height();
            actual.bit_depth = is_float ? 16 : 8;
            const float full = is_float ? 65535.0f : 255.0f;
            // Rows go from y2−1 down to y1, turning the image's bottom-up rows into the PNG's
            // top-down order.
            for (int y = image.bounds().y2 - 1; y >= image.bounds().y1; --y) {
                for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
                    for (const float c : image.pixel(x, y)) {
                        // Each channel is clamped to [0,1] and scaled with rounding. For example,
                        // 0.5 gives lround(127.5) = 128 at 8 bits and lround(32767.5) = 32768 at
                        // 16 bits.
                        actual.channels.push_back(static_cast<std::uint16_t>(
                            std::lround(std::clamp(c, 0.0f, 1.0f) * full)));
                    }
                }
            }
            const std::string file =
                std::string(scene.name) + (is_float ? "_float" : "_8bit") + ".png";
            const std::string path = (test::source_dir() / "tests/gauges/golden" / file).string();
            EXPECT_TRUE(test::matches_golden(path, actual));
        }
    }
}

// An empty label shows the kind's name translated into a non-English gauge text language; a
// typed label stays as it is.
TEST_F(GaugeEffects, TheLabelFollowsTheGaugeTextLanguage) {
    // Three Pace instances on the same activity: the default language, German, and German with a
    // typed label.
    auto english = make("Pace", {{"data.fit_path", std::nullopt, sample_activity()}});
    auto german = make("Pace", {{"data.fit_path", std::nullopt, sample_activity()},
                                {"content.label_language", std::nullopt, "Deutsch"}});
    auto typed = make("Pace", {{"data.fit_path", std::nullopt, sample_activity()},
                               {"content.label_language", std::nullopt, "Deutsch"},
                               {"content.label_override", std::nullopt, "PACE"}});
    const auto& e = *render(*english, kTenMinutes, "OfxBitDepthFloat").image;
    const auto& g = *render(*german, kTenMinutes, "OfxBitDepthFloat").image;
    const auto& t = *render(*typed, kTenMinutes, "OfxBitDepthFloat").image;
    // Some channel changes by more than half its range, so the German label draws visibly
    // different text.
    EXPECT_GT(largest_difference(e, g), 0.5f);
    // Typed as the stock English label, it draws as in English.
    EXPECT_EQ(largest_difference(e, t), 0.0f);
}

// A short activity of `seconds` at 1 Hz, written to a file of the test's folder.
std::string short_activity(const fs::path& folder, int seconds) {
    // Writes seconds + 1 records one second apart from a fixed start, at 3 m/s with the heart rate
    // rising by one per record. For example, seconds = 5 gives six records, the last at 15 m. The
    // file is named short_5.fit.
    test::ActivityPlan plan;
    plan.manufacturer = 1;
    constexpr std::uint32_t start = 1084944600;
    for (int s = 0; s <= seconds; ++s) {
        test::RecordPlan record;
        record.time = start + static_cast<std::uint32_t>(s);
        record.distance = 3.0 * s;
        record.speed = 3.0;
        record.heart_rate = 120 + s;
        plan.records.push_back(record);
    }
    const fs::path path = folder / ("short_" + std::to_string(seconds) + ".fit");
    const std::vector<std::uint8_t> bytes = plan.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Frame time / frame rate + activity start is the wall time; a frame outside the activity draws
// nothing.
TEST_F(GaugeEffects, TheActivityStartPlacesTheFrameInTheActivity) {
    // A five-second and a sixty-second activity, written into the suite's settings folder.
    const std::string five = short_activity(settings_->path(), 5);
    const std::string sixty = short_activity(settings_->path(), 60);
    struct Case {
        const std::string* fit;
        std::vector<ParamAssignment> start;
        double frame;
        bool drawn;
    };
    // Each case gives time = frame / 25 + start. Five-second activity, start 10 s, frame 0: 10 s
    // is past its 5 s end, so nothing is drawn. Sixty seconds, start 10 s: 10 s, drawn. Start 50 s
    // at frame 250: 50 + 10 = 60 s, drawn. At frame 251: 60.04 s, not drawn. 59.999 s plus a 2 ms
    // offset: 60.001 s, not drawn.
    const std::vector<Case> cases{
        {&five, {{"data.activity_start.seconds", std::nullopt, "10"}}, 0.0, false},
        {&sixty, {{"data.activity_start.seconds", std::nullopt, "10"}}, 0.0, true},
        // 60 s exactly is the end and draws; a frame later does not.
        {&sixty, {{"data.activity_start.seconds", std::nullopt, "50"}}, 250.0, true},
        {&sixty, {{"data.activity_start.seconds", std::nullopt, "50"}}, 251.0, false},
        {&sixty,
         {{"data.activity_start.seconds", std::nullopt, "59"},
          {"data.activity_start.milliseconds", std::nullopt, "999"},
          {"data.activity_offset_milliseconds", std::nullopt, "2"}},
         0.0,
         false},
        {&sixty, {{"data.activity_offset_milliseconds", std::nullopt, "-1"}}, 0.0, false},
        {&sixty, {{"data.activity_offset_milliseconds", std::nullopt, "1"}}, 0.0, true},
        // Seven days at most: 168 h 30 min counts as 604800 s, far past the end.
        {&sixty,
         {{"data.activity_start.hours", std::nullopt, "168"},
          {"data.activity_start.minutes", std::nullopt, "30"}},
         -604800.0 * 25.0 + 250.0,
         true},
    };
    // The offset cases: −1 ms at frame 0 falls before the start, while +1 ms falls inside. In the
    // last case the start is capped at 604800 s, and frame −604800×25 + 250 then lands on 10 s.
    // Without the cap, 606600 s would put it at 1810 s.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<ParamAssignment> values = cases[i].start;
        values.push_back({"data.fit_path", std::nullopt, *cases[i].fit});
        // Every case renders a Speed gauge at float depth and only asks whether any pixel is
        // drawn.
        auto instance = make("Speed", values);
        const RenderResult result = render(*instance, cases[i].frame, "OfxBitDepthFloat");
        ASSERT_EQ(result.status, kOfxStatOK);
        EXPECT_EQ(drawn_box(*result.image).count > 0, cases[i].drawn);
    }
}

// Neither instance has usable telemetry: one has no path, and the other points at a file that does
// not exist.
TEST_F(GaugeEffects, WithoutTelemetryTheFrameShowsANotice) {
    auto none = make("Speed");
    auto missing =
        make("Speed", {{"data.fit_path", std::nullopt, (settings_->path() / "gone.fit").string()}});
    const RenderedImage& a = *render(*none, 0.0, "OfxBitDepthFloat").image;
    const RenderedImage& b = *render(*missing, 0.0, "OfxBitDepthFloat").image;
    EXPECT_GT(drawn_box(a).count, 100);
    EXPECT_GT(drawn_box(b).count, 100);
    // The two notices say different things.
    EXPECT_GT(largest_difference(a, b), 0.5f);
    // Only the missing file leaves a status text to check.
    EXPECT_FALSE(missing->string_value("data.status").empty());
}

// Both the input and output frame rates are zero. The interactive render returns OK with nothing
// drawn, while the delivered render fails.
TEST_F(GaugeEffects, AFrameRateOfZeroClearsAnInteractiveFrameAndFailsADeliveredOne) {
    InstanceOptions options;
    options.frame_rate = 0;
    options.output_frame_rate = 0;
    auto instance = make("Speed", {{"data.fit_path", std::nullopt, sample_activity()}}, options);
    const RenderResult interactive = render(*instance, kTenMinutes, "OfxBitDepthFloat", true);
    ASSERT_EQ(interactive.status, kOfxStatOK);
    EXPECT_EQ(drawn_box(*interactive.image).count, 0);
    EXPECT_EQ(render(*instance, kTenMinutes, "OfxBitDepthFloat", false).status, kOfxStatFailed);
}

// The render window starts ten pixels left of the image. The render returns OK, but no pixel is
// drawn.
TEST_F(GaugeEffects, AWindowPastTheImageLeavesItUntouched) {
    auto instance = make("Speed", {{"data.fit_path", std::nullopt, sample_activity()}});
    const RenderResult result =
        render(*instance, kTenMinutes, "OfxBitDepthFloat", false, OfxRectI{-10, 0, 384, 216});
    ASSERT_EQ(result.status, kOfxStatOK);
    EXPECT_EQ(drawn_box(*result.image).count, 0);
    // A 16-bit depth is refused as unsupported.
    EXPECT_EQ(render(*instance, kTenMinutes, "OfxBitDepthShort").status, kOfxStatErrUnsupported);
}

// The region of definition is the whole 384×216 project.
TEST_F(GaugeEffects, RegionOfDefinitionAndClipPreferences) {
    auto instance = make("Route");
    const auto region = instance->region_of_definition(0.0);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->x1, 0.0);
    EXPECT_EQ(region->y1, 0.0);
    EXPECT_EQ(region->x2, 384.0);
    EXPECT_EQ(region->y2, 216.0);
    // Made directly rather than through make, which would reset the project size to 384×216.
    InstanceOptions flat;
    flat.project_size = {0, 1080};
    OfxStatus status = kOfxStatOK;
    auto empty = gauge("Route").create_instance(flat, &status);
    ASSERT_NE(empty, nullptr);
    OfxStatus rod_status = kOfxStatOK;
    // A project zero pixels wide yields no region, and the status tells the host to use its
    // default.
    EXPECT_FALSE(empty->region_of_definition(0.0, &rod_status));
    EXPECT_EQ(rod_status, kOfxStatReplyDefault);
    // The effect asks for premultiplied RGBA and marks its output as changing from frame to frame.
    const ClipPreferences prefs = instance->clip_preferences();
    EXPECT_EQ(prefs.status, kOfxStatOK);
    EXPECT_EQ(prefs.components, kOfxImageComponentRGBA);
    EXPECT_EQ(prefs.premultiplication, kOfxImagePreMultiplied);
    EXPECT_TRUE(prefs.frame_varying);
}

// Counts the entries of /proc/self/task, one per thread of this process. Returns 0 when the folder
// cannot be opened.
int thread_count() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Skips "." and "..".
            n += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return n;
}

// The diagnostics worker starts with the first loaded effect and stops with the last unload.
TEST(GaugeLifetime, TheServicesRunUntilTheLastEffectIsUnloaded) {
    // Built apart from the fixture's shared host, with APPDATA pointed at a fresh folder before
    // the bundle is opened.
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    Host host;
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    // Measured after the bundle is opened but before any plug-in is loaded.
    const int idle = thread_count();
    Plugin& pace = *binary.find(id_of("Pace"));
    Plugin& route = *binary.find(id_of("Route"));
    ASSERT_EQ(pace.load(), kOfxStatOK);
    const int running = thread_count();
    EXPECT_GT(running, idle);
    ASSERT_EQ(route.load(), kOfxStatOK);
    // A second load starts no further thread, and unloading one of the two stops none.
    EXPECT_EQ(thread_count(), running);
    ASSERT_EQ(pace.unload(), kOfxStatOK);
    EXPECT_EQ(thread_count(), running);
    ASSERT_EQ(route.unload(), kOfxStatOK);
    // Unloading the last loaded plug-in brings the count back to the idle figure.
    EXPECT_EQ(thread_count(), idle);
}

// A band is written whole or not at all: a band that stops halfway leaves the host's pixels as
// they were, even in an interactive render that goes on.
TEST(GaugeBands, ABandThatStopsLeavesTheHostsPixels) {
    // APPDATA is pointed at a fresh folder before this test's own host and bundle are made.
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    HostOptions one_thread;
    one_thread.cpu_count = 1;
    Host host(one_thread); // a host of its own: its one image comes back to the next render
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    InstanceOptions options;
    options.project_size = {384, 216};
    options.saved_values = {{"data.fit_path", std::nullopt,
                             (test::source_dir() / "tests/data/fit/run_1h.fit").string()}};
    auto instance = binary.find(id_of("Altitude"))->create_instance(options);
    ASSERT_TRUE(instance);
    RenderRequest request;
    request.time = kTenMinutes;
    // An interactive render with no window draws the whole first frame.
    request.interactive = true;
    std::vector<std::uint8_t> before;
    {
        RenderResult first = instance->render(request);
        ASSERT_EQ(first.status, kOfxStatOK);
        ASSERT_GT(drawn_box(*first.image).count, 0);
        // What the host's image holds when it is handed out again.
        RenderedImage& image = *first.image;
        auto* bytes = static_cast<std::uint8_t*>(image.data());
        // The whole buffer is row_bytes × height, padding included.
        const std::size_t size = static_cast<std::size_t>(image.row_bytes()) * image.height();
        std::fill(bytes, bytes + size, std::uint8_t{0x3e});
        before.assign(bytes, bytes + size);
    }
    // A window drawn for the first time is drawn step by step, polling the host as it goes.
    // The first two queries come before and after the image fetch; the chart's drawing is
    // stopped at its ninth.
    std::vector<bool> answers(10, false);
    // Ten false answers, then one true: the two queries around the image fetch plus the chart's
    // first eight go on, and the eleventh query stops the render.
    answers.push_back(true);
    host.script_abort_answers(answers);
    // A window 200 rows high, which the first, windowless render never drew.
    request.window = {0, 0, 384, 200};
    RenderResult stopped = instance->render(request);
    // Cleared right after, so only this render sees the scripted answers.
    host.script_abort_answers({});
    ASSERT_EQ(stopped.status, kOfxStatOK);
    const auto* bytes = static_cast<const std::uint8_t*>(stopped.image->data());
    // The stopped render still returns OK, and the whole buffer, including rows outside the
    // window, must hold exactly the bytes written before.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes));
}

// Float frames are asked for only where the host lets effects choose their depths; a host that
// keeps one depth for all clips goes on giving 8-bit frames.
TEST(GaugeClipPreferences, DepthIsChosenOnlyWhereTheHostAllowsIt) {
    // APPDATA is pointed at a fresh folder before the loop below builds a new host and bundle for
    // each setting.
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    for (const bool choosing : {false, true}) {
        HostOptions host_options;
        // The only thing that differs between the two hosts.
        host_options.multiple_clip_depths = choosing;
        Host host(host_options);
        Binary binary(host, VTC_VELOTRACE_BUNDLE);
        InstanceOptions bytes;
        // The instance is created with 8-bit output. Its preferred depth becomes float only on the
        // host that lets effects choose.
        bytes.output_depth = "OfxBitDepthByte";
        auto instance = binary.find(id_of("Speed"))->create_instance(bytes);
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->clip_preferences().depth,
                  choosing ? "OfxBitDepthFloat" : "OfxBitDepthByte");
    }
}

} // namespace
} // namespace vtc
