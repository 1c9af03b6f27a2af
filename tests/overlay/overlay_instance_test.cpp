// The overlay effect as a host sees it: the Velotrace bundle loaded by the development host and
// driven through the OpenFX C interface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "session/user_settings.h"
#include "tests/support/fit_writer.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using namespace vtc::devhost;
namespace fs = std::filesystem;

constexpr double kTenMinutes = 600.0 * 25.0; // host frames at 25 fps

// Per-user files (default layout, weather key) come from an empty folder of the test's own.
class OverlayInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        settings_ = new test::TempDir();
        ::setenv("APPDATA", settings_->path().c_str(), 1);
        host_ = new Host();
        binary_ = new Binary(*host_, VTC_VELOTRACE_BUNDLE);
    }
    static void TearDownTestSuite() {
        delete binary_;
        delete host_;
        delete settings_;
    }

    static Plugin& overlay() { return binary_->plugin(0); }

    static std::unique_ptr<Instance> make(std::vector<ParamAssignment> values = {},
                                          std::array<double, 2> size = {384, 216}) {
        InstanceOptions options;
        options.project_size = size;
        options.saved_values = std::move(values);
        OfxStatus status = kOfxStatOK;
        auto instance = overlay().create_instance(options, &status);
        EXPECT_EQ(status, kOfxStatOK);
        return instance;
    }

    static std::string sample_activity() {
        return (test::source_dir() / "tests/data/fit/run_1h.fit").string();
    }

    static const RenderedImage& render(Instance& instance, double time, const std::string& depth,
                                       OfxRectI window = {0, 0, 0, 0}) {
        RenderRequest request;
        request.time = time;
        request.depth = depth;
        request.window = window;
        RenderResult result = instance.render(request);
        EXPECT_EQ(result.status, kOfxStatOK);
        // Images point into themselves and are not copied: the fixture keeps each one.
        images_.push_back(result.image);
        return *result.image;
    }

    // The host keeps given-back images for the next render, as hosts do; a test starts from
    // cleared ones.
    void TearDown() override {
        images_.clear();
        host_->drop_kept_images();
    }

    static test::TempDir* settings_;
    static std::vector<std::shared_ptr<RenderedImage>> images_;
    static Host* host_;
    static Binary* binary_;
};

test::TempDir* OverlayInstance::settings_ = nullptr;
std::vector<std::shared_ptr<RenderedImage>> OverlayInstance::images_;
Host* OverlayInstance::host_ = nullptr;
Binary* OverlayInstance::binary_ = nullptr;

int drawn_pixels(const RenderedImage& image) {
    int n = 0;
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
            n += image.pixel(x, y)[3] > 0.0f ? 1 : 0;
        }
    }
    return n;
}

// The largest channel difference between two images of one size.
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

// The layout copy as the project holds it, chunks joined.
std::string portable_copy(const Instance& instance) {
    std::string text = instance.string_value("layout.portable_snapshot");
    for (int n = 1; n < 16; ++n) {
        text += instance.string_value("layout.portable_snapshot." + std::to_string(n));
    }
    return text;
}

// Alpha at a point given as fractions of the frame, y from the top.
float alpha_at(const RenderedImage& image, double fx, double fy) {
    const int x = image.bounds().x1 + static_cast<int>(fx * image.width());
    const int y = image.bounds().y2 - 1 - static_cast<int>(fy * image.height());
    return image.pixel(x, y)[3];
}

// A 20-minute run at 1 Hz with power, running dynamics and a running-power pod's developer
// "Power" field (footpod power), and no temperature: no weather gauge takes power's place.
std::vector<std::uint8_t> dynamics_run_fit() {
    using namespace test::fit_type;
    test::FitWriter w;
    w.developer_data_id({0, 95, {}});
    test::FitFieldDescription power;
    power.developer_data_index = 0;
    power.field_number = 0;
    power.base_type = uint16;
    power.name = "Power";
    power.native_message_number = 20;
    power.native_field_number = 7;
    w.field_description(power);
    w.define(0, 20,
             {{253, uint32},
              {0, sint32},
              {1, sint32},
              {5, uint32},
              {6, uint16},
              {2, uint16},
              {3, uint8},
              {4, uint8},
              {7, uint16},
              {39, uint16},
              {41, uint16},
              {40, uint16},
              {84, uint16},
              {83, uint16},
              {85, uint16}},
             {{0, 2, 0}});
    const std::int64_t start = 1084944600;
    for (int t = 0; t <= 1200; ++t) {
        const std::int64_t lat = std::llround((52.5 + t * 2e-5) * 2147483648.0 / 180.0);
        const std::int64_t lon = std::llround((13.4 + t * 1e-5) * 2147483648.0 / 180.0);
        const std::int64_t altitude = std::llround((40.0 + 6.0 * std::sin(t / 120.0) + 500) * 5);
        std::vector<test::FitValue> values{
            start + t,    lat, lon,  300 * t, 3000, altitude, 140 + t % 20,   88,
            250 + t % 30, 850, 2455, 3210,    4990, 812,      11500 + t % 900};
        w.message(0, std::move(values), {240 + t % 25});
    }
    return w.finish();
}

// A 20-minute activity at 1 Hz with position, distance, speed, altitude, heart rate, cadence and
// temperature, and power when asked: a ride (cycling session) at 9 m/s or a run at 3 m/s, with
// the session's calories.
std::vector<std::uint8_t> activity_fit(bool ride, bool power) {
    using namespace test::fit_type;
    test::FitWriter w;
    std::vector<test::FitField> fields{{253, uint32}, {0, sint32}, {1, sint32},
                                       {5, uint32},   {6, uint16}, {2, uint16},
                                       {3, uint8},    {4, uint8},  {13, sint8}};
    if (power) {
        fields.push_back({7, uint16});
    }
    w.define(0, 20, fields);
    const std::int64_t start = 1089208800;
    const double speed = ride ? 9.0 : 3.0;
    const int seconds = 1200;
    for (int t = 0; t <= seconds; ++t) {
        const std::int64_t lat = std::llround((40.0 + t * speed * 6e-6) * 2147483648.0 / 180.0);
        const std::int64_t lon = std::llround((-105.3 + t * 4e-6) * 2147483648.0 / 180.0);
        const std::int64_t altitude = std::llround((1650.0 + 8.0 * std::sin(t / 150.0) + 500) * 5);
        std::vector<test::FitValue> values{start + t,
                                           lat,
                                           lon,
                                           std::llround(speed * t * 100),
                                           std::llround(speed * 1000),
                                           altitude,
                                           135 + t % 20,
                                           ride ? 88 : 85,
                                           24};
        if (power) {
            values.emplace_back(ride ? 290 + t % 30 : 250 + t % 20);
        }
        w.message(0, std::move(values));
    }
    w.define(1, 18,
             {{253, uint32},
              {2, uint32},
              {5, enumeration},
              {7, uint32},
              {8, uint32},
              {9, uint32},
              {11, uint16}});
    w.message(1, {start + seconds, start, ride ? 2 : 1, seconds * 1000, seconds * 1000,
                  std::llround(speed * seconds * 100), 300});
    return w.finish();
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The bounds of the pixels an 8-bit image draws (alpha above 0); x1 > x2 when there are none.
OfxRectI drawn_bounds(const RenderedImage& image) {
    const OfxRectI& b = image.bounds();
    OfxRectI box{b.x2, b.y2, b.x1, b.y1};
    for (int y = b.y1; y < b.y2; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(image.data()) +
                          static_cast<std::ptrdiff_t>(y - b.y1) * image.row_bytes();
        for (int x = b.x1; x < b.x2; ++x) {
            if (row[(x - b.x1) * 4 + 3] != 0) {
                box = {std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x + 1),
                       std::max(box.y2, y + 1)};
            }
        }
    }
    return box;
}

OfxRectI bounds_union(const OfxRectI& a, const OfxRectI& b) {
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// The keys of the gauges whose "enabled" switch is on, in catalogue order.
std::vector<std::string> switched_on_gauges(const Instance& instance) {
    std::vector<std::string> on;
    for (const auto& p : instance.parameters()) {
        if (p.type == "OfxParamTypeBoolean" && p.name.rfind("gauge.", 0) == 0 &&
            p.name.size() > 8 && p.name.compare(p.name.size() - 8, 8, ".enabled") == 0 &&
            instance.bool_value(p.name)) {
            on.push_back(p.name.substr(6, p.name.size() - 14));
        }
    }
    return on;
}

TEST_F(OverlayInstance, TheBundleListsTheOverlayFirst) {
    ASSERT_GE(binary_->plugin_count(), 1);
    EXPECT_EQ(overlay().identifier(), "com.vantomel.Velotrace");
    EXPECT_EQ(overlay().version_major(), 0u);
    EXPECT_EQ(overlay().version_minor(), 86u);
}

TEST_F(OverlayInstance, DescribeDeclaresTheHiddenProjectData) {
    if (!overlay().loaded()) {
        ASSERT_EQ(overlay().load(), kOfxStatOK);
        ASSERT_EQ(overlay().describe(), kOfxStatOK);
    }
    ASSERT_EQ(overlay().describe_in_context("OfxImageEffectContextGenerator"), kOfxStatOK);
    const auto params = overlay().parameters("OfxImageEffectContextGenerator");
    const auto find = [&](const std::string& name) {
        return std::find_if(params.begin(), params.end(),
                            [&](const ParamInfo& p) { return p.name == name; });
    };
    for (const char* name :
         {"data.embedded_fit", "data.embedded_fit.255", "data.embedded_weather.15",
          "layout.portable_snapshot", "layout.portable_snapshot.15"}) {
        const auto it = find(name);
        ASSERT_NE(it, params.end()) << name;
        EXPECT_EQ(it->type, "OfxParamTypeString") << name;
        EXPECT_TRUE(it->secret) << name;
    }
    EXPECT_EQ(overlay().clips("OfxImageEffectContextGenerator"),
              std::vector<std::string>{"Output"});
}

TEST_F(OverlayInstance, HostActionsAndTheFirstSnapshot) {
    auto instance = make();
    EXPECT_TRUE(instance->needs_syncing());
    const auto rod = instance->region_of_definition(0);
    ASSERT_TRUE(rod);
    EXPECT_EQ(rod->x2, 384);
    EXPECT_EQ(rod->y2, 216);
    const ClipPreferences prefs = instance->clip_preferences();
    EXPECT_EQ(prefs.depth, "OfxBitDepthFloat");
    EXPECT_EQ(prefs.components, "OfxImageComponentRGBA");
    EXPECT_EQ(prefs.premultiplication, "OfxImageAlphaPremultiplied");
    EXPECT_TRUE(prefs.frame_varying);
    // A new instance carries its layout into the project at once.
    EXPECT_EQ(instance->string_value("layout.portable_snapshot").rfind("VTC_LAYOUT 1", 0), 0u);
    EXPECT_FALSE(instance->param_properties("data.clock_utc_offset_minutes")
                     .get_int("OfxParamPropEnabled", 0));
}

TEST_F(OverlayInstance, NoTelemetryDrawsTheNoticeInBothDepths) {
    auto plain = make();
    const RenderedImage& bytes = render(*plain, 0, "OfxBitDepthByte");
    const RenderedImage& floats = render(*plain, 0, "OfxBitDepthFloat");
    EXPECT_GT(alpha_at(bytes, 0.5, 0.5), 0.5f);
    EXPECT_EQ(alpha_at(bytes, 0.01, 0.01), 0.0f);
    EXPECT_LE(largest_difference(bytes, floats), 2.5f / 255.0f);

    // A FIT path that cannot be loaded shows the relink notice, and the host keeps a warning.
    auto missing = make({{"data.fit_path", std::nullopt, "/nonexistent/activity.fit"}});
    const RenderedImage& relink = render(*missing, 0, "OfxBitDepthFloat");
    EXPECT_GT(alpha_at(relink, 0.5, 0.5), 0.5f);
    EXPECT_GT(largest_difference(relink, floats), 0.2f);
    const auto warning = host_->persistent_message(missing->handle());
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->id, "fit.load_failed");
    EXPECT_NE(warning->text.find("FIT file is unavailable."), std::string::npos);
    EXPECT_FALSE(missing->param_properties("data.relink_fit").get_int("OfxParamPropSecret", 0));
}

TEST_F(OverlayInstance, TheSampleActivityDrawsTheDefaultGaugesInBothDepths) {
    auto instance = make({{"data.fit_path", std::nullopt, sample_activity()}});
    const RenderedImage& bytes = render(*instance, kTenMinutes, "OfxBitDepthByte");
    const RenderedImage& floats = render(*instance, kTenMinutes, "OfxBitDepthFloat");
    EXPECT_LE(largest_difference(bytes, floats), 2.5f / 255.0f);
    // Pace, heart rate and cadence panels down the left edge; nothing between them and the
    // route in the top-left corner's far side.
    for (double y : {0.62, 0.72, 0.818}) {
        EXPECT_GT(alpha_at(floats, 0.06, y), 0.5f) << y;
    }
    EXPECT_EQ(alpha_at(floats, 0.5, 0.45), 0.0f);
    EXPECT_GT(drawn_pixels(floats), 384 * 216 / 10);
    // The gauges follow the activity's fields; of two that would cover each other only the one
    // shown by default, else the first in the catalogue, goes on, so that the frame stays
    // readable. The route's track ends 35 px inside its (unshown) panel, clear of the top
    // progress bar; stride length's panel would reach into the bar.
    const std::pair<const char*, bool> selection[] = {
        {"gauge.route.enabled", true},       {"gauge.stride_length.enabled", false},
        {"gauge.form_power.enabled", true},  {"gauge.heart_rate.enabled", true},
        {"gauge.pace.enabled", true},        {"gauge.speed.enabled", false},
        {"gauge.distance.enabled", false},   {"gauge.weather.enabled", true},
        {"gauge.power.enabled", false},      {"gauge.time_date.enabled", true},
        {"gauge.clock_time.enabled", false},
    };
    for (const auto& [key, on] : selection) {
        EXPECT_EQ(instance->bool_value(key), on) << key;
    }
    EXPECT_EQ(instance->string_value("layout.status"), "Automatic FIT field selection active.");

    // After the activity's end the frame is transparent.
    EXPECT_EQ(drawn_pixels(render(*instance, 4000.0 * 25.0, "OfxBitDepthFloat")), 0);
}

// Automatic selection leaves no two gauges over each other. Each switched-on gauge is drawn
// alone at moments from the activity's start to its end; the bounds of its pixels may meet
// another gauge's by at most 2 px across or down.
TEST_F(OverlayInstance, AutomaticSelectionLeavesNoTwoGaugesOverEachOther) {
    const test::TempDir folder;
    const fs::path dynamics = folder.path() / "dynamics_run.fit";
    write_file(dynamics, dynamics_run_fit());
    const fs::path ride = folder.path() / "ride.fit";
    write_file(ride, activity_fit(true, true));
    struct Case {
        std::string fit;
        std::array<double, 2> size;
        std::vector<double> seconds; // moments of the activity, wall seconds
    };
    const Case cases[] = {
        {sample_activity(), {1920, 1080}, {0, 1000, 3700}},
        {dynamics.string(), {1920, 1080}, {0, 600, 1190}},
        {sample_activity(), {1080, 1920}, {0, 2500}},
        {ride.string(), {1920, 1080}, {0, 600, 1190}},
        {ride.string(), {1080, 1920}, {0, 600, 1190}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fit + " at " + std::to_string(c.size[0]) + "x" + std::to_string(c.size[1]));
        auto automatic = make({{"data.fit_path", std::nullopt, c.fit}}, c.size);
        const std::vector<std::string> on = switched_on_gauges(*automatic);
        ASSERT_FALSE(on.empty());
        std::vector<std::string> every;
        for (const auto& p : automatic->parameters()) {
            if (p.type == "OfxParamTypeBoolean" && p.name.rfind("gauge.", 0) == 0 &&
                p.name.size() > 8 && p.name.compare(p.name.size() - 8, 8, ".enabled") == 0) {
                every.push_back(p.name);
            }
        }
        automatic.reset();
        std::vector<OfxRectI> boxes;
        for (const std::string& key : on) {
            std::vector<ParamAssignment> values{
                {"data.fit_path", std::nullopt, c.fit},
                {"layout.auto_gauge_selection", std::nullopt, "false"}};
            for (const std::string& name : every) {
                values.push_back(
                    {name, std::nullopt, name == "gauge." + key + ".enabled" ? "true" : "false"});
            }
            auto alone = make(values, c.size);
            ASSERT_EQ(switched_on_gauges(*alone), std::vector<std::string>{key});
            OfxRectI box{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
            for (double second : c.seconds) {
                box = bounds_union(box,
                                   drawn_bounds(render(*alone, second * 25.0, "OfxBitDepthByte")));
            }
            ASSERT_LT(box.x1, box.x2) << key << " draws nothing";
            boxes.push_back(box);
            images_.clear();
            host_->drop_kept_images();
        }
        for (std::size_t i = 0; i < on.size(); ++i) {
            for (std::size_t j = i + 1; j < on.size(); ++j) {
                const OfxRectI& a = boxes[i];
                const OfxRectI& b = boxes[j];
                const int across = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
                const int down = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
                EXPECT_FALSE(across > 2 && down > 2)
                    << on[i] << " and " << on[j] << " overlap " << across << "x" << down;
            }
        }
    }
}

// Of two gauges at one place a ride keeps speed rather than pace, and its power rather than the
// weather; every other activity keeps the gauge shown by default. All four have a temperature.
TEST_F(OverlayInstance, ARideShowsItsSpeedAndPower) {
    const test::TempDir folder;
    struct Case {
        const char* name;
        bool ride;
        bool power;
        bool pace_on;
        bool speed_on;
        bool power_on;
        bool weather_on;
    };
    const Case cases[] = {
        {"ride with power", true, true, false, true, true, false},
        {"ride without power", true, false, false, true, false, true},
        {"run", false, false, true, false, false, true},
        {"run with a power meter", false, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        const fs::path fit = folder.path() / (std::string(c.name) + ".fit");
        write_file(fit, activity_fit(c.ride, c.power));
        auto instance = make({}, {1920, 1080});
        ASSERT_EQ(instance->set_value("data.fit_path", fit.string()), kOfxStatOK) << c.name;
        EXPECT_EQ(instance->bool_value("gauge.pace.enabled"), c.pace_on) << c.name;
        EXPECT_EQ(instance->bool_value("gauge.speed.enabled"), c.speed_on) << c.name;
        EXPECT_EQ(instance->bool_value("gauge.power.enabled"), c.power_on) << c.name;
        EXPECT_EQ(instance->bool_value("gauge.weather.enabled"), c.weather_on) << c.name;
        // The rest of the stock frame stays.
        for (const char* key : {"top_progress", "route", "altitude", "heart_rate", "cadence",
                                "calories", "time_date"}) {
            EXPECT_TRUE(instance->bool_value(std::string("gauge.") + key + ".enabled"))
                << c.name << ": " << key;
        }
        EXPECT_EQ(instance->string_value("layout.status"), "Automatic FIT field selection active.");
    }
}

// Switches the user set stay as set: with automatic selection off, a loaded activity switches
// nothing, not even gauges drawn over each other.
TEST_F(OverlayInstance, AutomaticSelectionLeavesTheUsersOwnSwitchesAlone) {
    const std::vector<std::string> mine{
        "power", "weather", "activity_time", "stride_length", "vertical_oscillation", "speed"};
    std::vector<ParamAssignment> values{
        {"layout.auto_gauge_selection", std::nullopt, "false"},
        {"layout.status", std::nullopt, "Manual Gauge selection active."}};
    for (const char* stock : {"top_progress", "route", "altitude", "pace", "heart_rate", "cadence",
                              "calories", "time_date"}) {
        values.push_back({std::string("gauge.") + stock + ".enabled", std::nullopt, "false"});
    }
    for (const std::string& key : mine) {
        values.push_back({"gauge." + key + ".enabled", std::nullopt, "true"});
    }
    auto instance = make(values, {1920, 1080});
    ASSERT_EQ(instance->set_value("data.fit_path", sample_activity()), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");
    EXPECT_EQ(switched_on_gauges(*instance),
              (std::vector<std::string>{"speed", "power", "stride_length", "vertical_oscillation",
                                        "activity_time", "weather"}));
    EXPECT_FALSE(instance->bool_value("layout.auto_gauge_selection"));
    EXPECT_EQ(instance->string_value("layout.status"), "Manual Gauge selection active.");
}

// At 1080p the left column's translucent panels sit one under the other. Where two overlap,
// the column through their centres shows a dark band of doubled alpha (text is bright).
TEST_F(OverlayInstance, TheLeftColumnsPanelsDoNotOverlapAt1080p) {
    auto instance = make({{"data.fit_path", std::nullopt, sample_activity()}},
                         std::array<double, 2>{1920, 1080});
    const RenderedImage& frame =
        render(*instance, kTenMinutes, "OfxBitDepthFloat", OfxRectI{136, 0, 144, 1080});
    int panel_rows = 0;
    for (int y = 0; y < 1080; ++y) {
        const auto p = frame.pixel(140, y);
        const float brightest = std::max({p[0], p[1], p[2]});
        EXPECT_FALSE(p[3] > 0.95f && brightest < 0.35f * p[3])
            << "doubled panel at row " << 1079 - y << " from the top";
        panel_rows += p[3] > 0.5f ? 1 : 0;
    }
    // Four panels of about 104 rows each.
    EXPECT_GT(panel_rows, 400);
}

TEST_F(OverlayInstance, AWindowReachingPastTheImageLeavesItUntouched) {
    auto instance = make({{"data.fit_path", std::nullopt, sample_activity()}});
    ASSERT_GT(drawn_pixels(render(*instance, kTenMinutes, "OfxBitDepthFloat")), 0);
    images_.clear();
    host_->drop_kept_images();
    EXPECT_EQ(drawn_pixels(
                  render(*instance, kTenMinutes, "OfxBitDepthFloat", OfxRectI{-40, -40, 200, 400})),
              0);
}

TEST_F(OverlayInstance, OffsetsKeepTheirMillisecondsAndHugeHoursStayInTheWeek) {
    // Host time 0.3 s puts frame 0 before the activity; +500 ms brings it back in.
    auto before = make({{"data.fit_path", std::nullopt, sample_activity()},
                        {"sync.host_time", std::nullopt, "0.3"}});
    EXPECT_EQ(drawn_pixels(render(*before, 0, "OfxBitDepthFloat")), 0);
    auto shifted = make({{"data.fit_path", std::nullopt, sample_activity()},
                         {"sync.host_time", std::nullopt, "0.3"},
                         {"data.activity_offset_milliseconds", std::nullopt, "500"}});
    EXPECT_GT(drawn_pixels(render(*shifted, 0, "OfxBitDepthFloat")), 0);
    // Hours far past a week cap the clip start at seven days, after this activity's end.
    auto late = make({{"data.fit_path", std::nullopt, sample_activity()},
                      {"data.activity_start.hours", std::nullopt, "2147483647"}});
    EXPECT_EQ(drawn_pixels(render(*late, 0, "OfxBitDepthFloat")), 0);
}

TEST_F(OverlayInstance, ALegacyActivityTimeMovesIntoTheStartFields) {
    auto instance = make({{"sync.activity_time", std::nullopt, "3725.5"}});
    EXPECT_EQ(instance->int_value("data.activity_start.hours"), 1);
    EXPECT_EQ(instance->int_value("data.activity_start.minutes"), 2);
    EXPECT_EQ(instance->int_value("data.activity_start.seconds"), 5);
    EXPECT_EQ(instance->int_value("data.activity_start.milliseconds"), 500);
    auto kept = make({{"sync.activity_time", std::nullopt, "3725.5"},
                      {"data.activity_start.minutes", std::nullopt, "7"}});
    EXPECT_EQ(kept->int_value("data.activity_start.hours"), 0);
    EXPECT_EQ(kept->int_value("data.activity_start.minutes"), 7);
}

TEST_F(OverlayInstance, ALayoutSavedEditedAndLoadedBack) {
    // The project is saved with a moved pace gauge; its layout copy goes with it.
    auto original = make({{"gauge.pace.position", std::nullopt, "0.3,0.4"}});
    ASSERT_EQ(original->sync_private_data(), kOfxStatOK);
    std::vector<ParamAssignment> project = original->saved_values();
    original.reset();

    // The stored value is changed behind the effect's back; the copy puts the layout back.
    for (auto& value : project) {
        if (value.name == "gauge.pace.position") {
            value.value = "0.9,0.9";
        }
    }
    auto restored = make(project);
    EXPECT_EQ(restored->double2d_value("gauge.pace.position"), (std::array<double, 2>{0.3, 0.4}));
    EXPECT_NE(restored->string_value("layout.status"),
              "Portable project layout could not be restored.");

    // A damaged copy leaves the values as the host kept them and says so.
    for (auto& value : project) {
        if (value.name == "layout.portable_snapshot") {
            value.value = "VTC_LAYOUT 1\nnot a layout line";
        }
    }
    auto damaged = make(project);
    EXPECT_EQ(damaged->double2d_value("gauge.pace.position"), (std::array<double, 2>{0.9, 0.9}));
    EXPECT_EQ(damaged->string_value("layout.status"),
              "Portable project layout could not be restored.");
    // The next sync writes a fresh copy from the parameters.
    ASSERT_EQ(damaged->sync_private_data(), kOfxStatOK);
    const std::string fresh = portable_copy(*damaged);
    const auto line = fresh.find("gauge.pace.position");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(fresh.substr(line, fresh.find('\n', line) - line).find("0.9"), std::string::npos);

    // A copy that did not fit is never applied; the status points to preset files.
    for (auto& value : project) {
        if (value.name == "layout.portable_snapshot") {
            value.value = "VTC_LAYOUT_OVERFLOW";
        }
    }
    auto overflow = make(project);
    EXPECT_EQ(overflow->double2d_value("gauge.pace.position"), (std::array<double, 2>{0.9, 0.9}));
    EXPECT_EQ(overflow->string_value("layout.status"), "Layout exceeds 64 KiB.");
}

TEST_F(OverlayInstance, TheProjectsFitCopyOutlivesTheFile) {
    test::TempDir folder;
    const fs::path copy = folder.path() / "run.fit";
    fs::copy_file(sample_activity(), copy);
    auto original = make({{"data.fit_path", std::nullopt, copy.string()}});
    ASSERT_EQ(original->sync_private_data(), kOfxStatOK);
    EXPECT_FALSE(original->string_value("data.embedded_fit").empty());
    const RenderedImage& before = render(*original, kTenMinutes, "OfxBitDepthFloat");
    const std::vector<ParamAssignment> project = original->saved_values();
    original.reset();

    fs::remove(copy);
    auto reopened = make(project);
    const RenderedImage& after = render(*reopened, kTenMinutes, "OfxBitDepthFloat");
    EXPECT_EQ(largest_difference(before, after), 0.0f);
    EXPECT_FALSE(host_->persistent_message(reopened->handle()));
}

TEST_F(OverlayInstance, ANewInstanceTakesTheSavedWeatherKey) {
    std::string error;
    ASSERT_TRUE(write_openweather_api_key("k3y-0123456789", error)) << error;
    EXPECT_EQ(make()->string_value("gauge.weather.openweather_api_key"), "k3y-0123456789");
    // A key the project holds stays.
    EXPECT_EQ(make({{"gauge.weather.openweather_api_key", std::nullopt, "own"}})
                  ->string_value("gauge.weather.openweather_api_key"),
              "own");
    ASSERT_TRUE(write_openweather_api_key("", error)) << error;
}

TEST_F(OverlayInstance, ACustomSelectionWithoutALayoutCopyIsKept) {
    auto stock = make();
    EXPECT_TRUE(stock->bool_value("layout.auto_gauge_selection"));
    auto custom = make({{"gauge.speed.enabled", std::nullopt, "true"}});
    EXPECT_FALSE(custom->bool_value("layout.auto_gauge_selection"));
    EXPECT_EQ(custom->string_value("layout.status"), "Existing Gauge selection preserved.");
}

} // namespace
} // namespace vtc
