// Golden images of whole scenes, drawn with the built-in bitmap font so that every pixel is
// exact. To regenerate after an intended change, run with VTC_REGENERATE_GOLDEN=1 and look at
// the PNG files under tests/render/frame/golden/ before committing them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "render/frame/render.h"
#include "tests/render/png_io.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::PngImage;
using test::TestImage;

struct Scene {
    const char* name;
    RenderRect layout;
    RenderRect crop; // the target's bounds
    std::function<RenderStatus(const RenderTarget&, const RenderRect&)> draw;
};

std::vector<RouteViewPoint> loop_route() {
    std::vector<RouteViewPoint> points;
    for (int i = 0; i <= 120; ++i) {
        const double a = i * 3.14159265358979 / 60.0;
        points.push_back({0.5 + 0.5 * std::sin(a), 0.5 + 0.3 * std::sin(2.0 * a), i * 10.0});
    }
    return points;
}

std::vector<AltitudeViewPoint> hill_profile() {
    std::vector<AltitudeViewPoint> points;
    for (int i = 0; i <= 80; ++i) {
        points.push_back({i * 125.0, 220.0 + 60.0 * std::sin(i / 9.0) + 25.0 * std::sin(i / 2.3)});
    }
    return points;
}

GaugeSample full_sample() {
    GaugeSample sample;
    sample.field_bits = ~0ull & ~sample_bits::kCyclingCadence;
    sample.window_elapsed = 700.0;
    sample.window_length = 1200.0;
    sample.speed = 3.2;
    sample.distance = 4321.0;
    sample.total_distance = 10000.0;
    sample.altitude = 241.0;
    sample.heart_rate = 148;
    sample.step_cadence = 172;
    sample.power = 265;
    sample.calories = 388.4;
    sample.clock_time = 1700000000.0;
    sample.temperature = 12;
    sample.humidity = 80;
    sample.stride_length = 1.12;
    return sample;
}

const std::vector<RouteViewPoint> kRoute = loop_route();
const std::vector<AltitudeViewPoint> kProfile = hill_profile();

GaugeRenderItem item(std::int32_t kind, double x, double y, float scale = 1.0f) {
    GaugeRenderItem result;
    result.kind = kind;
    result.placement = {x, y, scale};
    result.route = {kRoute.data(), kRoute.size(), 1.0, 0.6};
    result.altitude = {kProfile.data(), kProfile.size(), 140.0, 300.0, 10000.0};
    return result;
}

RenderStatus draw_items(const RenderTarget& target, const RenderRect& layout,
                        const std::vector<GaugeRenderItem>& items) {
    return render_gauges(target, target.bounds, layout, full_sample(), items.data(), items.size(),
                         nullptr, nullptr);
}

std::vector<Scene> scenes() {
    return {
        {"route",
         {0, 0, 960, 540},
         {370, 200, 590, 340},
         [](const RenderTarget& t, const RenderRect& l) {
             return draw_items(t, l, {item(kGaugeRoute, 0.5, 0.5)});
         }},
        {"progress",
         {0, 0, 1920, 1080},
         {180, 480, 1740, 580},
         [](const RenderTarget& t, const RenderRect& l) {
             return draw_items(t, l, {item(kGaugeTopProgress, 0.5, 0.5)});
         }},
        {"text_gauges",
         {0, 0, 960, 540},
         {0, 0, 960, 540},
         [](const RenderTarget& t, const RenderRect& l) {
             std::vector<GaugeRenderItem> items{
                 item(kGaugePace, 0.2, 0.2),      item(kGaugeSpeed, 0.5, 0.2),
                 item(kGaugeHeartRate, 0.8, 0.2), item(kGaugeClockTime, 0.2, 0.55),
                 item(kGaugeDistance, 0.5, 0.55), item(kGaugeCalories, 0.8, 0.55),
                 item(kGaugeCadence, 0.3, 0.85),  item(kGaugeVerticalRatio, 0.7, 0.85)};
             items[3].style.clock_format = 1;
             items[3].style.shows_panel_border = true;
             items[3].style.shows_accent_line = true;
             items[4].style.compact_layout = true;
             items[5].style.alignment = 2;
             items[5].style.panel_color = {0.3f, 0.1f, 0.1f, 1.0f};
             items[6].style.alignment = 1;
             items[6].style.label = "STEPS";
             return draw_items(t, l, items);
         }},
        {"altitude",
         {0, 0, 960, 540},
         {260, 130, 700, 410},
         [](const RenderTarget& t, const RenderRect& l) {
             std::vector<GaugeRenderItem> items{item(kGaugeAltitude, 0.5, 0.5)};
             items[0].style.shows_accent_line = true;
             return draw_items(t, l, items);
         }},
        {"weather_time",
         {0, 0, 960, 540},
         {180, 160, 800, 380},
         [](const RenderTarget& t, const RenderRect& l) {
             std::vector<GaugeRenderItem> items{item(kGaugeWeather, 0.3, 0.5, 2.0f),
                                                item(kGaugeTimeDate, 0.6, 0.5, 2.0f)};
             items[0].style.weather_text = "light rain";
             return draw_items(t, l, items);
         }},
        {"placeholder",
         {0, 0, 640, 360},
         {0, 0, 640, 360},
         [](const RenderTarget& t, const RenderRect& l) {
             return render_placeholder_text(t, t.bounds, l, nullptr, nullptr,
                                            {"FIT DATA UNAVAILABLE",
                                             "RELINK A VALID FIT FILE IN THE INSPECTOR",
                                             "DO NOT DELIVER THIS VIDEO UNTIL RESOLVED"});
         }},
    };
}

PngImage to_png(TestImage& image, std::int32_t depth) {
    PngImage png;
    png.width = image.width();
    png.height = image.height();
    png.bit_depth = depth == kPixelDepthFloat ? 16 : 8;
    png.channels.reserve(static_cast<std::size_t>(png.width) *
                         static_cast<std::size_t>(png.height) * 4);
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
            for (int c = 0; c < 4; ++c) {
                if (depth == kPixelDepthFloat) {
                    const float v = image.f32(x, y)[static_cast<std::size_t>(c)];
                    png.channels.push_back(static_cast<std::uint16_t>(
                        std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)));
                } else {
                    png.channels.push_back(
                        static_cast<std::uint16_t>(image.u8(x, y)[static_cast<std::size_t>(c)]));
                }
            }
        }
    }
    return png;
}

class Golden : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override { platform::select_text_backend(platform::TextBackend::bitmap_only); }
    void TearDown() override { platform::select_text_backend(platform::TextBackend::system); }
};

TEST_P(Golden, ScenesMatchTheirImages) {
    const std::int32_t depth = GetParam();
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        TestImage image(scene.crop, depth);
        ASSERT_EQ(scene.draw(image.target(), scene.layout), kRenderOk);
        const PngImage actual = to_png(image, depth);
        const std::string file =
            std::string(scene.name) + (depth == kPixelDepthFloat ? "_float" : "_8bit") + ".png";
        const std::string path = std::string(VTC_SOURCE_DIR) + "/tests/render/frame/golden/" + file;
        EXPECT_TRUE(test::matches_golden(path, actual));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, Golden, ::testing::Values(kPixelDepth8, kPixelDepthFloat),
                         [](const ::testing::TestParamInfo<std::int32_t>& param_info) {
                             return param_info.param == kPixelDepthFloat ? std::string("Float")
                                                                         : std::string("Bytes");
                         });

} // namespace
} // namespace vtc
