// The overlay's description seen from a host: the development host loads the overlay factory
// from a bundle and reads back every declared parameter.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/ui_language.h"
#include "ofx/ofx_names.h"
#include "overlay/layout/layout_preset.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/render_road/gauge_render_item.h"
#include "session/user_settings.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using devhost::ParamInfo;
using devhost::ParamValue;
// The generator context is the only one the overlay declares (see the supported-contexts check),
// so every lookup below uses it.
constexpr const char* kGenerator = kOfxImageEffectContextGenerator;

// A per-user folder of the test's own, so no real default layout or key file is read.
class AppDataFolder : public ::testing::Environment {
public:
    // VTC_RESOLVE_LANGUAGE is removed so that the texts compared here come out in English even if
    // the calling environment sets it.
    void SetUp() override {
        dir_ = std::make_unique<test::TempDir>();
        setenv("APPDATA", dir_->path().c_str(), 1);
        unsetenv("VTC_RESOLVE_LANGUAGE");
    }
    void TearDown() override { dir_.reset(); }
    // The folder where the default layout file is looked for. It is only valid between SetUp and
    // TearDown, because dir_ is null outside that span.
    static std::filesystem::path product_folder() { return dir_->path() / "Velotrace"; }

private:
    static inline std::unique_ptr<test::TempDir> dir_;
};

const auto* const kAppData = ::testing::AddGlobalTestEnvironment(new AppDataFolder);

// std::filesystem::remove returns false without throwing when the file does not exist, so this can
// run before any layout was ever written. Tests call it first so that a file left by an earlier
// test cannot change the declared defaults.
void remove_default_layout() {
    std::filesystem::remove(AppDataFolder::product_folder() / "default.vtclayout");
}

// ASSERT_TRUE inside a void helper returns only from the helper. The calling test is still marked
// failed but carries on.
void write_default_layout(const LayoutPreset& preset) {
    std::string message;
    ASSERT_TRUE(save_layout_preset_file(
        (AppDataFolder::product_folder() / "default.vtclayout").string(), preset, message))
        << message;
}

// Loads the plugin, runs both describe steps, and keeps the declared parameters both in
// declaration order and by name. Members are initialized in declaration order, so host exists
// before binary is built from it, and plugin refers into binary.
struct Described {
    Described() : binary(host, VTC_OVERLAY_BUNDLE), plugin(binary.plugin(0)) {
        EXPECT_EQ(plugin.load(), kOfxStatOK);
        EXPECT_EQ(plugin.describe(), kOfxStatOK);
        EXPECT_EQ(plugin.describe_in_context(kGenerator), kOfxStatOK);
        ordered = plugin.parameters(kGenerator);
        for (const auto& p : ordered) {
            params[p.name] = p;
        }
    }
    // The destructor body runs before the members are destroyed, so the plugin is unloaded while
    // host and binary are still alive.
    ~Described() { plugin.unload(); }

    // Throws with the parameter's name instead of letting std::map::at throw an exception that
    // does not say which parameter was missing.
    const ParamInfo& at(const std::string& name) const {
        const auto it = params.find(name);
        if (it == params.end()) {
            throw std::runtime_error("no parameter " + name);
        }
        return it->second;
    }
    bool has(const std::string& name) const { return params.count(name) != 0; }
    devhost::PropertyStore& props(const std::string& name) {
        // The store pointer is dereferenced without a check, so this is only for names the plugin
        // declared.
        return *plugin.parameter_properties(kGenerator, name);
    }
    std::string hint(const std::string& name) { return props(name).get_string(kOfxParamPropHint); }

    devhost::Host host;
    devhost::Binary binary;
    devhost::Plugin& plugin;
    std::vector<ParamInfo> ordered;
    std::map<std::string, ParamInfo> params;
};

// The layout a full capture of the described defaults would hold.
LayoutPreset capture_defaults(const Described& d) {
    LayoutPreset preset;
    for (const auto& p : d.ordered) {
        const bool global = p.name == "style.opacity" || p.name == "style.units" ||
                            p.name == "content.label_language";
        // The API key lives in the user's settings, never in a layout.
        const bool key = p.name.ends_with(".openweather_api_key");
        if (!global && (!is_layout_gauge_key(p.name) || key || p.type == kOfxParamTypeGroup ||
                        p.type == kOfxParamTypePushButton)) {
            continue;
        }
        const ParamValue& v = p.default_value;
        if (p.type == kOfxParamTypeBoolean) {
            // Boolean defaults arrive as int, so anything nonzero becomes true.
            preset[p.name] = std::get<int>(v) != 0;
        } else if (p.type == kOfxParamTypeChoice || p.type == kOfxParamTypeInteger) {
            // Choices and integers are both stored as int32, so a choice is kept as its option
            // index.
            preset[p.name] = static_cast<std::int32_t>(std::get<int>(v));
        } else if (p.type == kOfxParamTypeDouble) {
            preset[p.name] = std::get<double>(v);
        } else if (p.type == kOfxParamTypeDouble2D) {
            const auto& xy = std::get<std::array<double, 2>>(v);
            preset[p.name] = LayoutPosition{xy[0], xy[1]};
        } else if (p.type == kOfxParamTypeRGBA) {
            const auto& c = std::get<std::array<double, 4>>(v);
            preset[p.name] = LayoutColor{c[0], c[1], c[2], c[3]};
        } else if (p.type == kOfxParamTypeString) {
            preset[p.name] = std::get<std::string>(v);
        }
    }
    return preset;
}

// Reads the factory's identity and descriptor flags, then loads and unloads the binary in a host
// that does not describe itself, so loading must not depend on host properties.
TEST(OverlayDescribe, FactoryComesFirstWithItsIdentifierAndProperties) {
    devhost::Host host;
    devhost::Binary binary(host, VTC_OVERLAY_BUNDLE);
    ASSERT_GE(binary.plugin_count(), 1);
    devhost::Plugin& overlay = binary.plugin(0);
    EXPECT_EQ(overlay.identifier(), "com.vantomel.Velotrace");
    EXPECT_EQ(overlay.version_major(), 0u);
    EXPECT_EQ(overlay.version_minor(), 86u);
    EXPECT_EQ(overlay.api(), kOfxImageEffectPluginApi);
    EXPECT_EQ(overlay.api_version(), 1);
    ASSERT_EQ(overlay.load(), kOfxStatOK);
    ASSERT_EQ(overlay.describe(), kOfxStatOK);
    const devhost::PropertyStore& d = *overlay.descriptor_properties();
    for (const char* label : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel}) {
        EXPECT_EQ(d.get_string(label), "Velotrace");
    }
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginPropGrouping), "Telemetry");
    EXPECT_EQ(d.get_string(kOfxPropPluginDescription),
              "Independent third-party transparent telemetry overlay generator.");
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedContexts),
              std::vector<std::string>{kGenerator});
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedPixelDepths),
              (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthFloat}));
    // Taken together, the flags declare the factory as multi-instance, without host frame
    // threading, with tiles and multi-resolution, and with fully thread-safe rendering. The
    // concurrency test depends on that safety.
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropSingleInstance), 0);
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsTiles), 1);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropTemporalClipAccess), 0);
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways), 0);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsMultipleClipPARs), 0);
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginRenderThreadSafety),
              kOfxImageEffectRenderFullySafe);
    EXPECT_EQ(overlay.unload(), kOfxStatOK);

    // With describe_host false the host does not describe itself. Load and unload still have to
    // return OK.
    devhost::HostOptions anonymous;
    anonymous.describe_host = false;
    devhost::Host bare(anonymous);
    devhost::Binary again(bare, VTC_OVERLAY_BUNDLE);
    EXPECT_EQ(again.plugin(0).load(), kOfxStatOK);
    EXPECT_EQ(again.plugin(0).unload(), kOfxStatOK);
}

TEST(OverlayDescribe, DeclaresTheWholeParameterSetByKind) {
    // A user default layout changes the declared defaults, so it is removed before counting.
    remove_default_layout();
    Described d;
    EXPECT_EQ(d.plugin.clips(kGenerator), std::vector<std::string>{"Output"});
    std::map<std::string, int> counts;
    for (const auto& p : d.ordered) {
        ++counts[p.type];
    }
    // The counts add up to 1638 declared parameters. Of these, 1159 go into a default capture.
    const std::map<std::string, int> expected{
        {kOfxParamTypeString, 423},    {kOfxParamTypeDouble, 357}, {kOfxParamTypeChoice, 217},
        {kOfxParamTypeBoolean, 198},   {kOfxParamTypeRGBA, 191},   {kOfxParamTypeDouble2D, 104},
        {kOfxParamTypePushButton, 17}, {kOfxParamTypeInteger, 12}, {kOfxParamTypeGroup, 118},
        {kOfxParamTypePage, 1}};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(capture_defaults(d).size(), 1159u);
}

TEST(OverlayDescribe, DefinitionOrder) {
    remove_default_layout();
    Described d;
    std::vector<std::string> global;
    std::vector<std::string> pace;
    for (const auto& p : d.ordered) {
        // rfind(prefix, 0) == 0 is a starts-with test. substr(11) drops the 11 characters of
        // "gauge.pace.".
        if (p.name.rfind("gauge.pace.", 0) == 0) {
            pace.push_back(p.name.substr(11));
        } else if (p.name.rfind("gauge.", 0) != 0 &&
                   p.name.find("embedded_") == std::string::npos &&
                   p.name.rfind("layout.portable_snapshot", 0) != 0) {
            global.push_back(p.name);
        }
    }
    // "Controls" is the single page parameter, and it is declared before anything else.
    const std::vector<std::string> expected_global{"Controls",
                                                   "update.available",
                                                   "update.open_manager",
                                                   "layout.presets",
                                                   "layout.scene_race",
                                                   "layout.scene_training",
                                                   "layout.scene_portrait",
                                                   "layout.save",
                                                   "layout.load",
                                                   "layout.set_default",
                                                   "layout.reset_default",
                                                   "layout.status",
                                                   "layout.revision",
                                                   "data.source_group",
                                                   "data.fit_path",
                                                   "data.choose_fit_file",
                                                   "data.import_activity",
                                                   "data.timeline_regions_help",
                                                   "data.revision",
                                                   "data.collect_fit",
                                                   "data.relink_fit",
                                                   "data.reload",
                                                   "data.status",
                                                   "layout.gauge_selection",
                                                   "layout.auto_gauge_selection",
                                                   "layout.inspector_gauge",
                                                   "style.global_group",
                                                   "sync.host_time",
                                                   "sync.activity_time",
                                                   "sync.trim_start",
                                                   "sync.trim_end",
                                                   "layout.preset",
                                                   "layout.position",
                                                   "layout.scale",
                                                   "style.opacity",
                                                   "style.panel_opacity",
                                                   "style.units",
                                                   "content.label_language",
                                                   "style.accent_color",
                                                   "style.text_color",
                                                   "style.panel_color",
                                                   "data.activity_start",
                                                   "data.activity_start.hours",
                                                   "data.activity_start.minutes",
                                                   "data.activity_start.seconds",
                                                   "data.activity_start.milliseconds",
                                                   "data.activity_offset_milliseconds",
                                                   "data.clock_group",
                                                   "data.fit_clock_offset_milliseconds",
                                                   "data.clock_time_zone",
                                                   "data.clock_utc_offset_minutes",
                                                   "diagnostics.clear_cache",
                                                   "about.group",
                                                   "diagnostics.settings",
                                                   "about.version"};
    EXPECT_EQ(global, expected_global);
    // The pace row declares keys that belong to other gauge families, such as the API key, the
    // weather detail and the route styling. The sample table shows that pace's API key and length
    // entries are secret.
    const std::vector<std::string> expected_pace{"group",
                                                 "enabled",
                                                 "position",
                                                 "scale",
                                                 "content_group",
                                                 "typography_group",
                                                 "appearance_group",
                                                 "label",
                                                 "unit",
                                                 "shows_label",
                                                 "shows_unit",
                                                 "opacity",
                                                 "shows_panel",
                                                 "shows_panel_border",
                                                 "shows_accent_line",
                                                 "label_scale",
                                                 "value_scale",
                                                 "unit_scale",
                                                 "label_font",
                                                 "value_font",
                                                 "unit_font",
                                                 "label_weight",
                                                 "value_weight",
                                                 "unit_weight",
                                                 "alignment",
                                                 "value_color",
                                                 "label_color",
                                                 "unit_color",
                                                 "panel_color",
                                                 "panel_border_color",
                                                 "panel_opacity",
                                                 "padding_scale",
                                                 "corner_radius",
                                                 "panel_border_width",
                                                 "accent_line_width",
                                                 "length_scale",
                                                 "weather_temperature",
                                                 "openweather_api_key",
                                                 "weather_detail",
                                                 "route_remaining_color",
                                                 "route_marker_color",
                                                 "route_line_width",
                                                 "route_marker_size",
                                                 "settings.label_position",
                                                 "settings.value_position",
                                                 "settings.shows_value",
                                                 "settings.unit_position",
                                                 "settings.units"};
    EXPECT_EQ(pace, expected_pace);
}

TEST(OverlayDescribe, SampleKeysKindsDefaultsAndFlags) {
    remove_default_layout();
    Described d;
    struct Case {
        const char* key;
        const char* type;
        ParamValue value;
        bool secret;
        const char* parent;
        const char* label;
    };
    using P = std::array<double, 2>;
    using C = std::array<double, 4>;
    // Widening a float literal gives the exact double the plugin stores for a float constant.
    // Writing 0.035 directly as a double would not compare equal.
    const auto f = [](float v) { return static_cast<double>(v); };
    const Case cases[] = {
        {"layout.status", kOfxParamTypeString, std::string("Built-in default."), true,
         "layout.presets", "Layout Status"},
        {"layout.auto_gauge_selection", kOfxParamTypeBoolean, 1, false, "layout.gauge_selection",
         "Automatic Gauge Selection"},
        {"data.status", kOfxParamTypeString, std::string("No data available"), true,
         "data.source_group", "Status"},
        {"data.embedded_fit.255", kOfxParamTypeString, std::string(), true, "", ""},
        {"data.embedded_weather.15", kOfxParamTypeString, std::string(), true, "", ""},
        {"layout.portable_snapshot.15", kOfxParamTypeString, std::string(), true, "",
         "Portable Layout Snapshot"},
        {"data.timeline_regions_help", kOfxParamTypePushButton, std::monostate{}, false,
         "about.group", "Timeline Activity Colors..."},
        {"style.opacity", kOfxParamTypeDouble, 1.0, false, "style.global_group", "Global Opacity"},
        {"style.units", kOfxParamTypeChoice, 0, false, "style.global_group", "Units"},
        {"content.label_language", kOfxParamTypeChoice, 0, false, "style.global_group",
         "Gauge Text Language"},
        {"style.panel_color", kOfxParamTypeRGBA, C{f(0.035f), f(0.045f), f(0.06f), f(0.72f)}, true,
         "", "Panel Color"},
        {"data.clock_time_zone", kOfxParamTypeChoice, 2, false, "data.clock_group",
         "Clock Time Zone"},
        {"data.activity_start.hours", kOfxParamTypeInteger, 0, false, "data.activity_start",
         "Hours"},
        {"about.version", kOfxParamTypeString, std::string("1.1.28 (Build 202611281)"), false,
         "about.group", "Version"},
        {"gauge.footpod_power.group", kOfxParamTypeGroup, std::monostate{}, true,
         "layout.gauge_selection", "Stryd Power"},
        {"gauge.pace.position", kOfxParamTypeDouble2D, P{0.073, 0.62}, false, "gauge.pace.group",
         "Position"},
        {"gauge.clock_time.shows_unit", kOfxParamTypeBoolean, 0, false,
         "gauge.clock_time.content_group", "Show AM/PM"},
        {"gauge.time_date.shows_unit", kOfxParamTypeBoolean, 1, true,
         "gauge.time_date.content_group", "Show Unit"},
        {"gauge.cadence.label", kOfxParamTypeString, std::string("CAD"), false,
         "gauge.cadence.content_group", "Label Text"},
        {"gauge.calories.label", kOfxParamTypeString, std::string("CAL"), false,
         "gauge.calories.content_group", "Label Text"},
        {"gauge.heart_rate.label", kOfxParamTypeString, std::string("HR"), false,
         "gauge.heart_rate.content_group", "Label Text"},
        {"gauge.weather.label", kOfxParamTypeString, std::string(), false,
         "gauge.weather.content_group", "Weather Title Text"},
        {"gauge.route.route_line_width", kOfxParamTypeDouble, 5.5, false,
         "gauge.route.appearance_group", "Line Width"},
        {"gauge.top_progress.route_line_width", kOfxParamTypeDouble, 14.0, false,
         "gauge.top_progress.appearance_group", "Line Width"},
        {"gauge.pace.openweather_api_key", kOfxParamTypeString, std::string(), true,
         "gauge.pace.content_group", "OpenWeather API Key"},
        {"gauge.pace.length_scale", kOfxParamTypeDouble, 1.0, true, "gauge.pace.appearance_group",
         "Length"},
        {"gauge.top_progress.length_scale", kOfxParamTypeDouble, 0.5, false,
         "gauge.top_progress.appearance_group", "Length"},
        {"gauge.weather.value_scale", kOfxParamTypeDouble, 42.0 / 23.0, false,
         "gauge.weather.typography_group", "Temperature Size"},
        {"gauge.pace.value_color", kOfxParamTypeRGBA, C{f(0.16f), f(0.82f), f(0.98f), 1.0}, false,
         "gauge.pace.appearance_group", "Value Color"},
        {"gauge.clock_time.value_scale", kOfxParamTypeDouble, 32.0 / 23.0, false,
         "gauge.clock_time.typography_group", "Clock Time Size"},
        {"gauge.clock_time.label_color", kOfxParamTypeRGBA, C{f(0.74f), f(0.8f), f(0.86f), 1.0},
         false, "gauge.clock_time.appearance_group", "Label Color"},
        {"gauge.time_date.unit_font", kOfxParamTypeChoice, 2, false,
         "gauge.time_date.typography_group", "Clock / Date Font"},
        {"gauge.weather.temperature_position", kOfxParamTypeDouble2D, P{0, 0}, false,
         "gauge.weather.typography_group", "Temperature Position"},
        {"gauge.weather.humidity_position", kOfxParamTypeDouble2D, P{0, 0}, false,
         "gauge.weather.typography_group", "Weather Detail Position"},
        {"gauge.weather.status", kOfxParamTypeString, std::string("Enter an OpenWeather API key."),
         false, "gauge.weather.content_group", "Weather Status"},
        {"gauge.route.settings.shows_marker", kOfxParamTypeBoolean, 1, false,
         "gauge.route.appearance_group", "Show Arrow"},
        {"gauge.pace.settings.units", kOfxParamTypeChoice, 0, false, "gauge.pace.content_group",
         "Units"},
        {"gauge.altitude.altitude_grid_rows", kOfxParamTypeInteger, 3, false,
         "gauge.altitude.altitude_group", "Grid Rows"},
        {"gauge.altitude.label_scale", kOfxParamTypeDouble, 1.0, false,
         "gauge.altitude.altitude_label_text_group", "Label Size"},
        {"gauge.altitude.altitude_shows_min_max", kOfxParamTypeBoolean, 1, false,
         "gauge.altitude.altitude_axis_text_group", "Show Min / Max"},
        {"gauge.altitude.altitude_axis_font", kOfxParamTypeChoice, 0, false,
         "gauge.altitude.altitude_axis_text_group", "Label Font"},
    };
    // SCOPED_TRACE tags every failure with the key. ASSERT_TRUE stops the case before at() could
    // throw for a missing key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(d.has(c.key));
        const ParamInfo& p = d.at(c.key);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.default_value, c.value);
        EXPECT_EQ(p.secret, c.secret);
        EXPECT_EQ(p.parent, c.parent);
        // An empty expected label means the label is not compared. The embedded chunks are checked
        // only for kind, default, secrecy and parent.
        if (*c.label != '\0') {
            EXPECT_EQ(p.label, c.label);
        }
    }

    // These settings keys exist for some rows but are not declared for these particular ones.
    for (const char* absent :
         {"gauge.pace.settings.shows_label", "gauge.pace.settings.decimal_places",
          "gauge.weather.settings.value_position", "gauge.route.settings.label_position",
          "gauge.route.settings.shows_value"}) {
        EXPECT_FALSE(d.has(absent)) << absent;
    }
    for (const auto& row : kGaugeCatalogue) {
        // Each row's enabled default is 1 or 0 as its catalogue on flag says. A user default
        // layout can change this, so one was removed beforehand.
        EXPECT_EQ(d.at(gauge_param_name(row, "enabled")).default_value, ParamValue(row.on ? 1 : 0))
            << row.key();
    }
    // The altitude value colour starts disabled and becomes editable once
    // altitude_value_uses_line_color is turned off, as the render-item test shows.
    EXPECT_EQ(d.at("gauge.altitude.altitude_value_color").enabled, false);
    EXPECT_EQ(d.at("data.clock_utc_offset_minutes").enabled, false);
    // The API key is declared non-persistent so the host does not save it with the project. The
    // embedded activity data is declared persistent.
    EXPECT_EQ(d.props("gauge.pace.openweather_api_key").get_int(kOfxParamPropPersistant), 0);
    EXPECT_EQ(d.props("data.embedded_fit").get_int(kOfxParamPropPersistant), 1);
    EXPECT_EQ(d.props("sync.trim_end").get_double(kOfxParamPropMax), 604800.0);
    // Index 1 of the display maximum is the y component of the two-dimensional position.
    EXPECT_EQ(d.props("gauge.pace.settings.label_position").get_double(kOfxParamPropDisplayMax, 1),
              200.0);
}

TEST(OverlayDescribe, MenusAndTheirHints) {
    remove_default_layout();
    Described d;
    const auto& inspector = d.at("layout.inspector_gauge").options;
    // Option 0 is the "Choose Gauge..." prompt and options 1..26 are the 26 gauges. The
    // render-item test selects them by that 1..26 range.
    ASSERT_EQ(inspector.size(), 27u);
    EXPECT_EQ(inspector[0], "Choose Gauge...");
    EXPECT_EQ(inspector[16], "Step Speed Loss");
    EXPECT_EQ(inspector[17], "Stryd Power");
    EXPECT_EQ(inspector[18], "Stryd Form Power");
    EXPECT_EQ(inspector[26], "Time & Date");
    EXPECT_EQ(d.hint("layout.inspector_gauge"),
              "Choose a gauge, then use Show Gauge and the settings below. Selecting a gauge does "
              "not turn it on.");
    // The hint lists one "id: name" pair per line, separated by newline characters.
    EXPECT_EQ(d.hint("layout.preset"),
              "compact: Compact\ndashboard: Dashboard\nroute_metrics: Route + Metrics");

    const auto& zones = d.at("data.clock_time_zone").options;
    // Options 0..2 are the follow choices and 3..40 are 38 fixed offsets, for 41 in all.
    ASSERT_EQ(zones.size(), 41u);
    EXPECT_EQ(zones[2], "Follow Activity File");
    EXPECT_EQ(zones[3], "UTC-12:00");
    EXPECT_EQ(zones[26], "UTC+05:45");
    EXPECT_EQ(zones[40], "UTC+14:00");

    EXPECT_EQ(d.at("content.label_language").options.size(), 9u);
    EXPECT_EQ(d.at("gauge.pace.settings.units").options,
              (std::vector<std::string>{"Follow Overlay", "Metric", "Imperial"}));
    EXPECT_EQ(d.hint("gauge.pace.settings.units"), "");
    // The 5 options are Automatic followed by four fixed counts. decimals_from_option maps them to
    // -1, 0, 1, 2 and 3.
    EXPECT_EQ(d.at("gauge.speed.settings.decimal_places").options.size(), 5u);
    EXPECT_EQ(d.at("gauge.top_progress.distance_decimal_places").options,
              (std::vector<std::string>{"Automatic", "0", "1", "2"}));
    EXPECT_EQ(d.at("gauge.clock_time.clock_format").options,
              (std::vector<std::string>{"24h", "12h"}));
    EXPECT_EQ(d.hint("gauge.clock_time.clock_format"), "24h: 24-hour\n12h: 12-hour");
    EXPECT_EQ(d.at("gauge.pace.value_font").options,
              (std::vector<std::string>{"Helvetica Neue", "Avenir Next", "Menlo", "Arial"}));
}

TEST(OverlayDescribe, PageKeepsOnlyVisibleParametersAndTheTwoRevealedOnes) {
    remove_default_layout();
    Described d;
    const std::vector<std::string> children =
        d.props("Controls").get_strings(kOfxParamPropPageChild);
    std::set<std::string> on_page(children.begin(), children.end());
    // Set and vector sizes are equal only if no child is listed twice.
    EXPECT_EQ(on_page.size(), children.size());
    EXPECT_TRUE(on_page.count("data.relink_fit"));
    EXPECT_TRUE(on_page.count("layout.status"));
    EXPECT_TRUE(on_page.count("gauge.pace.enabled"));
    for (const char* gone :
         {"layout.scene_race", "data.status", "data.collect_fit", "diagnostics.clear_cache",
          "sync.host_time", "sync.trim_end", "style.accent_color", "data.embedded_fit",
          "layout.portable_snapshot", "gauge.pace.group", "gauge.pace.length_scale"}) {
        EXPECT_FALSE(on_page.count(gone)) << gone;
    }
    for (const auto& name : children) {
        // The page holds only visible parameters that are not groups. The two exceptions are
        // data.relink_fit and layout.status; the table above shows layout.status is declared
        // secret.
        if (name != "data.relink_fit" && name != "layout.status") {
            EXPECT_FALSE(d.at(name).secret) << name;
            EXPECT_NE(d.at(name).type, kOfxParamTypeGroup) << name;
        }
    }
}

TEST(OverlayDescribe, TheSavedWeatherKeyIsNoDefault) {
    // A host may keep what describe declared anywhere: the secret stays in the per-user file.
    std::string error;
    // The key is written to the per-user settings file before describe runs, so that any leak of
    // the key into a declared default would be seen.
    ASSERT_TRUE(write_openweather_api_key("k3y-0123456789", error)) << error;
    {
        Described d;
        for (const auto& p : d.ordered) {
            if (p.name.ends_with(".openweather_api_key")) {
                EXPECT_EQ(p.default_value, ParamValue(std::string())) << p.name;
            }
        }
        EXPECT_TRUE(d.has("gauge.weather.openweather_api_key"));
    }
    ASSERT_TRUE(write_openweather_api_key("", error)) << error;
}

// Writes a full-size user default with changed values and describes again. Values of the right
// kind are clamped into range, and values of the wrong kind fall back to the built-in defaults. A
// file whose entry count is not a known size is ignored completely.
TEST(OverlayDescribe, UserDefaultLayoutSuppliesClampedDefaultsOnlyAtAKnownSize) {
    remove_default_layout();
    LayoutPreset preset;
    {
        Described d;
        // The capture is taken inside a block so that this description is unloaded before the file
        // that the next description reads is written.
        preset = capture_defaults(d);
    }
    ASSERT_EQ(preset.size(), 1159u);
    preset["style.units"] = std::int32_t{1};
    preset["gauge.pace.enabled"] = false;
    preset["content.label_language"] = std::int32_t{12};
    preset["style.opacity"] = true;
    preset["gauge.pace.value_color"] = 0.5;
    preset["gauge.pace.settings.label_position"] = LayoutPosition{3000, -5};
    preset["gauge.route.route_line_width"] = 40.0;
    preset["gauge.top_progress.route_line_width"] = 0.2;
    preset["gauge.altitude.altitude_grid_rows"] = std::int32_t{20};
    preset["gauge.altitude.altitude_value_uses_line_color"] = false;
    preset["gauge.heart_rate.label"] = std::string("Puls");
    write_default_layout(preset);
    {
        Described d;
        EXPECT_EQ(d.at("style.units").default_value, ParamValue(1));
        EXPECT_EQ(d.at("gauge.pace.enabled").default_value, ParamValue(0));
        // Any accepted user default turns automatic gauge selection off and sets the status text
        // to "User default active.".
        EXPECT_EQ(d.at("layout.auto_gauge_selection").default_value, ParamValue(0));
        EXPECT_EQ(d.at("layout.status").default_value,
                  ParamValue(std::string("User default active.")));
        // 12 is beyond the 9-option menu, so it is clamped to 8, the last index. The -3 written
        // below is clamped to 0.
        EXPECT_EQ(d.at("content.label_language").default_value, ParamValue(8));
        // A bool for opacity and a double for a colour are the wrong kinds, so the built-in 1.0
        // and the built-in pace colour are used instead.
        EXPECT_EQ(d.at("style.opacity").default_value, ParamValue(1.0));
        EXPECT_EQ(d.at("gauge.pace.value_color").default_value,
                  ParamValue(std::array<double, 4>{0.16f, 0.82f, 0.98f, 1.0}));
        // x = 3000 is clamped to 2000, while y = -5 is within range and kept.
        EXPECT_EQ(d.at("gauge.pace.settings.label_position").default_value,
                  ParamValue(std::array<double, 2>{2000, -5}));
        // Line widths are held to their range: 40 becomes 32 and 0.2 becomes 1.0. Grid rows are
        // held the same way: 20 becomes 12.
        EXPECT_EQ(d.at("gauge.route.route_line_width").default_value, ParamValue(32.0));
        EXPECT_EQ(d.at("gauge.top_progress.route_line_width").default_value, ParamValue(1.0));
        EXPECT_EQ(d.at("gauge.altitude.altitude_grid_rows").default_value, ParamValue(12));
        EXPECT_TRUE(d.at("gauge.altitude.altitude_value_color").enabled);
        EXPECT_EQ(d.at("gauge.heart_rate.label").default_value, ParamValue(std::string("Puls")));
    }

    preset["content.label_language"] = std::int32_t{-3};
    write_default_layout(preset);
    {
        Described d;
        EXPECT_EQ(d.at("content.label_language").default_value, ParamValue(0));
    }

    // The extra key brings the file to 1160 entries, which is not a known size. The whole file is
    // ignored, including its valid values, and the built-in defaults and status return.
    preset["foreign.key"] = 1.0;
    write_default_layout(preset);
    {
        Described d;
        EXPECT_EQ(d.at("style.units").default_value, ParamValue(0));
        EXPECT_EQ(d.at("gauge.pace.enabled").default_value, ParamValue(1));
        EXPECT_EQ(d.at("layout.auto_gauge_selection").default_value, ParamValue(1));
        EXPECT_EQ(d.at("layout.status").default_value,
                  ParamValue(std::string("Built-in default.")));
    }
    // The file is removed so that later tests describe the built-in defaults.
    remove_default_layout();
}

// The probe instance's report of the gauge chosen in "Edit Gauge".
std::map<std::string, std::string> probe(devhost::Instance& instance) {
    // data.status carries "key=value" fields separated by ';'. A field without '=' has eq == npos,
    // so npos + 1 wraps to 0 and the field maps to itself.
    std::map<std::string, std::string> fields;
    std::istringstream in(instance.string_value("data.status"));
    std::string field;
    while (std::getline(in, field, ';')) {
        const auto eq = field.find('=');
        fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return fields;
}

TEST(OverlayRenderItem, EveryRowFetchesItsHandlesAndReadsTheStyle) {
    remove_default_layout();
    Described d;
    OfxStatus status = kOfxStatFailed;
    auto instance = d.plugin.create_instance({}, &status);
    ASSERT_EQ(status, kOfxStatOK);
    devhost::Instance& i = *instance;
    const auto show = [&](const char* key) {
        // Finds the catalogue index of key, then selects every inspector option from 1 to 26 that
        // inspector_menu_row maps to that index. If the key is unknown, no option matches and the
        // previous report is returned.
        const auto row = std::find_if(kGaugeCatalogue.begin(), kGaugeCatalogue.end(),
                                      [&](const auto& r) { return r.key() == key; }) -
                         kGaugeCatalogue.begin();
        for (int option = 1; option <= 26; ++option) {
            if (inspector_menu_row(option) == row) {
                EXPECT_EQ(i.set_value("layout.inspector_gauge", option), kOfxStatOK);
            }
        }
        return probe(i);
    };
    const auto set = [&](const char* key, const ParamValue& value) {
        EXPECT_EQ(i.set_value(key, value), kOfxStatOK) << key;
        return probe(i);
    };

    auto hr = show("heart_rate");
    EXPECT_EQ(hr["kind"], "21");
    EXPECT_EQ(hr["x"], "0.073");
    EXPECT_EQ(hr["label"], "HR");
    set("gauge.heart_rate.opacity", 0.5);
    // The reported opacity is the product of the gauge opacity and the global opacity: 0.5 × 0.5 =
    // 0.25.
    hr = set("style.opacity", 0.5);
    EXPECT_EQ(hr["opacity"], "0.25");
    // With German chosen as the label language, the default short label gives way to the
    // translated full name. A label typed by the user, such as "Puls", still wins.
    hr = set("content.label_language", 5); // Deutsch
    EXPECT_EQ(hr["label"], std::string(translate(kUiGerman, "Heart Rate")));
    EXPECT_NE(hr["label"], "HR");
    hr = set("gauge.heart_rate.label", std::string("Puls"));
    EXPECT_EQ(hr["label"], "Puls");
    // After switching back to English and resetting the label to "HR", the report shows "HR"
    // again.
    hr = set("content.label_language", 3); // English
    set("gauge.heart_rate.label", std::string("HR"));
    EXPECT_EQ(probe(i)["label"], "HR");
    hr = set("gauge.heart_rate.value_font", 3);
    EXPECT_EQ(hr["value_font"], "3");
    hr = set("gauge.heart_rate.label_weight", 1);
    EXPECT_EQ(hr["label_weight"], "1");

    auto pace = show("pace");
    EXPECT_EQ(pace["units"], "0");
    // Menu options are 0 Follow Overlay, 1 Metric and 2 Imperial, and the reported units are 0 for
    // metric and 1 for imperial. Option 2 gives 1, Follow gives the global setting (1 here), and
    // option 1 gives 0 even though the global setting is imperial.
    pace = set("gauge.pace.settings.units", 2);
    EXPECT_EQ(pace["units"], "1");
    set("style.units", 1);
    pace = set("gauge.pace.settings.units", 0);
    EXPECT_EQ(pace["units"], "1");
    pace = set("gauge.pace.settings.units", 1);
    EXPECT_EQ(pace["units"], "0");
    EXPECT_EQ(pace["decimals"], "-1");

    show("speed");
    EXPECT_EQ(set("gauge.speed.settings.decimal_places", 0)["decimals"], "-1");
    // Option 0 (Automatic) reports -1 and option 4 reports 3, which is the option minus one.
    EXPECT_EQ(set("gauge.speed.settings.decimal_places", 4)["decimals"], "3");

    auto progress = show("top_progress");
    // Route colour and value colour report the same value for both the progress and route gauges.
    EXPECT_EQ(progress["route_color"], progress["value_color"]);
    EXPECT_EQ(progress["route_line_width"], "14");
    // Option 3 reports 2, which is the option minus one, with distance decimals capped at 2.
    EXPECT_EQ(set("gauge.top_progress.distance_decimal_places", 3)["distance_decimals"], "2");

    auto route = show("route");
    EXPECT_EQ(route["route_color"], route["value_color"]);
    EXPECT_EQ(route["route_line_width"], "5.5");

    auto altitude = show("altitude");
    EXPECT_EQ(altitude["grid_rows"], "3");
    // Axis font option 0 means the axis follows the value font. Any other option reports the
    // option minus one, so option 2 gives font 1.
    EXPECT_EQ(altitude["axis_font_follows"], "1");
    altitude = set("gauge.altitude.altitude_axis_font", 2);
    EXPECT_EQ(altitude["axis_font_follows"], "0");
    EXPECT_EQ(altitude["axis_font"], "1");
    EXPECT_FALSE(
        i.param_properties("gauge.altitude.altitude_value_color").get_int(kOfxParamPropEnabled));
    set("gauge.altitude.altitude_value_uses_line_color", 0);
    EXPECT_TRUE(
        i.param_properties("gauge.altitude.altitude_value_color").get_int(kOfxParamPropEnabled));

    show("weather");
    EXPECT_EQ(set("gauge.weather.weather_icon", 3)["weather_icon"], "3");
    EXPECT_EQ(set("gauge.weather.icon_scale", 2.0)["icon_scale"], "2");

    show("clock_time");
    EXPECT_EQ(set("gauge.clock_time.clock_format", 1)["clock_format"], "1");
    EXPECT_EQ(
        set("gauge.clock_time.settings.label_position", std::array<double, 2>{12, 3})["label_x"],
        "12");
}

TEST(OverlayRenderItem, OptionConversions) {
    struct Case {
        int option;
        int font;
        int weight;
        int decimals;
        int distance_decimals;
    };
    // Worked mapping. Font keeps options 0..3 and gives 0 for anything else. Weight keeps 0..2 and
    // gives 2 otherwise, including -1. Decimals give -1 for an option of 0 or below, and otherwise
    // the option minus one, capped at 3. Distance decimals work the same way but are capped at 2.
    const Case cases[] = {{-1, 0, 2, -1, -1}, {0, 0, 0, -1, -1}, {1, 1, 1, 0, 0}, {2, 2, 2, 1, 1},
                          {3, 3, 2, 2, 2},    {4, 0, 2, 3, 2},   {5, 0, 2, 3, 2}, {9, 0, 2, 3, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(font_from_option(c.option), c.font) << c.option;
        EXPECT_EQ(weight_from_option(c.option), c.weight) << c.option;
        EXPECT_EQ(decimals_from_option(c.option), c.decimals) << c.option;
        EXPECT_EQ(distance_decimals_from_option(c.option), c.distance_decimals) << c.option;
    }
}

} // namespace
} // namespace vtc
