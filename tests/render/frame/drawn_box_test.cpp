// A gauge's drawn box must hold every pixel drawing the gauge inks: what lies outside it is taken
// for free space by whoever lays gauges out around it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "render/canvas/canvas.h"
#include "render/frame/gauge_frame.h"
#include "render/frame/render.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::TestImage;

std::string describe(const RenderRect& r) {
    return "{" + std::to_string(r.x1) + ", " + std::to_string(r.y1) + ", " + std::to_string(r.x2) +
           ", " + std::to_string(r.y2) + "}";
}

bool contains(const RenderRect& outer, const RenderRect& inner) {
    return rect_empty(inner) || (outer.x1 <= inner.x1 && outer.y1 <= inner.y1 &&
                                 outer.x2 >= inner.x2 && outer.y2 >= inner.y2);
}

// The box of every pixel the item inks when drawn alone over the whole layout.
RenderRect rendered_ink(const RenderRect& layout, const GaugeSample& sample,
                        const GaugeRenderItem& item) {
    TestImage image(layout, kPixelDepth8);
    EXPECT_EQ(render_gauges(image.target(), layout, layout, sample, &item, 1, nullptr, nullptr),
              kRenderOk);
    RenderRect ink;
    for (std::int32_t y = layout.y1; y < layout.y2; ++y) {
        for (std::int32_t x = layout.x1; x < layout.x2; ++x) {
            if (image.u8(x, y) != std::array<int, 4>{0, 0, 0, 0}) {
                ink = rect_union(ink, {x, y, x + 1, y + 1});
            }
        }
    }
    return ink;
}

GaugeSample elapsed_sample(double elapsed) {
    GaugeSample sample;
    sample.field_bits = sample_bits::kElapsed;
    sample.window_elapsed = elapsed;
    return sample;
}

class DrawnBox : public ::testing::Test {
protected:
    void SetUp() override { platform::select_text_backend(platform::TextBackend::bitmap_only); }
    void TearDown() override { platform::select_text_backend(platform::TextBackend::system); }
};

const RenderRect kReferenceLayout{0, 0, 1920, 1080};

// Gauges whose panel, drawn first, reaches past everything drawn over it. At the reference size
// (scale 1) and centred, a route panel of 382 x 238 starts at 960 - 191, 540 - 119 and an altitude
// panel of 840 x 520 at 960 - 420, 540 - 260.
TEST_F(DrawnBox, HoldsThePanelDrawnBeforeEverythingElse) {
    const std::vector<RouteViewPoint> line{{0.0, 0.5, 0.0}, {0.5, 0.5, 10.0}, {1.0, 0.5, 20.0}};
    const std::vector<AltitudeViewPoint> profile{{0.0, 100.0}, {1000.0, 150.0}};
    GaugeSample profile_sample;
    profile_sample.field_bits = sample_bits::kDistance;
    profile_sample.distance = 400.0;
    struct Case {
        const char* what;
        std::int32_t kind;
        RouteView route;
        AltitudeView altitude;
        GaugeSample sample;
        RenderRect panel;
    };
    const Case cases[] = {
        {"route with its line and arrow",
         kGaugeRoute,
         {line.data(), line.size(), 1.0, 1.0},
         {},
         elapsed_sample(15.0),
         {769, 421, 1151, 659}},
        {"route without data", kGaugeRoute, {}, {}, {}, {769, 421, 1151, 659}},
        {"altitude with its profile",
         kGaugeAltitude,
         {},
         {profile.data(), profile.size(), 100.0, 150.0, 1000.0},
         profile_sample,
         {540, 280, 1380, 800}},
        {"altitude without data", kGaugeAltitude, {}, {}, {}, {540, 280, 1380, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GaugeRenderItem item;
        item.kind = c.kind;
        item.route = c.route;
        item.altitude = c.altitude;
        const RenderRect ink = rendered_ink(kReferenceLayout, c.sample, item);
        EXPECT_EQ(describe(ink), describe(c.panel));
        const RenderRect box = gauge_drawn_box(kReferenceLayout, c.sample, item);
        EXPECT_TRUE(contains(box, c.panel)) << describe(box);
    }
}

// A route without a panel whose last segment runs far past the rest of it. Its 65 segments are
// more than one block of the line, so the far end lies in the last block only. At the reference
// size the unit square fills the inner box's 170 rows, centred in its 330 columns, so points
// map to x 170 x + 875, y 170 (1 - y) + 455: points 0..64 run from 917.5 to 960 on row 540
// and the last point is at 1045. A line 4 wide covers the pixel centres within 2 of it:
// columns 916..1046, rows 538..541.
TEST_F(DrawnBox, HoldsTheEndOfALongRoute) {
    std::vector<RouteViewPoint> points;
    for (int i = 0; i <= 64; ++i) {
        points.push_back({0.25 + 0.25 * i / 64.0, 0.5, static_cast<double>(i)});
    }
    points.push_back({1.0, 0.5, 65.0});
    GaugeRenderItem item;
    item.kind = kGaugeRoute;
    item.style.shows_panel = false;
    item.style.shows_marker = false;
    item.route = {points.data(), points.size(), 1.0, 1.0};
    for (const double elapsed : {-1.0, 64.5, 65.0}) {
        SCOPED_TRACE(elapsed); // all ahead, the last segment half travelled, all travelled
        const GaugeSample sample = elapsed_sample(elapsed);
        const RenderRect ink = rendered_ink(kReferenceLayout, sample, item);
        EXPECT_EQ(describe(ink), describe({916, 538, 1047, 542}));
        const RenderRect box = gauge_drawn_box(kReferenceLayout, sample, item);
        EXPECT_TRUE(contains(box, ink)) << describe(box);
    }
}

struct SpreadTracks {
    std::vector<RouteViewPoint> route;
    std::vector<AltitudeViewPoint> profile;

    SpreadTracks() {
        for (int i = 0; i < 200; ++i) {
            route.push_back({0.5 + 0.4 * (i % 7) / 7.0, 0.2 + 0.003 * i, i * 1.0});
            profile.push_back({i * 10.0, 200.0 + (i % 13) * 4.0});
        }
        route.back() = {0.0, 1.0, 199.0};
        profile.back().altitude = 400.0;
    }
};

class DrawnBoxOfEveryKind : public ::testing::TestWithParam<platform::TextBackend> {
protected:
    void SetUp() override { platform::select_text_backend(GetParam()); }
    void TearDown() override { platform::select_text_backend(platform::TextBackend::system); }
};

// Every kind with its data, its optional marks switched on and a track that ends far out.
TEST_P(DrawnBoxOfEveryKind, HoldsEveryInkedPixel) {
    const SpreadTracks spread;
    GaugeSample sample;
    sample.field_bits = ~0ull & ~sample_bits::kCyclingCadence;
    sample.window_elapsed = 120.0;
    sample.window_length = 199.0;
    sample.speed = 3.4;
    sample.distance = 1234.0;
    sample.total_distance = 1990.0;
    sample.altitude = 250.0;
    sample.heart_rate = 151;
    sample.step_cadence = 172;
    sample.power = 260;
    sample.calories = 321.0;
    sample.clock_time = 1700000000.0;
    sample.temperature = 14;
    sample.humidity = 70;
    sample.stride_length = 1.1;
    const RenderRect layout{0, 0, 960, 540};
    for (std::int32_t kind = 0; kind < kGaugeKindCount; ++kind) {
        SCOPED_TRACE(kind);
        GaugeRenderItem item;
        item.kind = kind;
        item.style.shows_panel_border = item.style.shows_accent_line = true;
        item.style.weather_text = "light rain";
        item.route = {spread.route.data(), spread.route.size(), 1.0, 1.0};
        item.altitude = {spread.profile.data(), spread.profile.size(), 200.0, 400.0, 1990.0};
        const RenderRect ink = rendered_ink(layout, sample, item);
        EXPECT_FALSE(rect_empty(ink));
        const RenderRect box = gauge_drawn_box(layout, sample, item);
        EXPECT_TRUE(contains(box, ink)) << describe(box) << " " << describe(ink);
    }
}

INSTANTIATE_TEST_SUITE_P(Text, DrawnBoxOfEveryKind,
                         ::testing::Values(platform::TextBackend::system,
                                           platform::TextBackend::bitmap_only),
                         [](const ::testing::TestParamInfo<platform::TextBackend>& param_info) {
                             return param_info.param == platform::TextBackend::system
                                        ? std::string("SystemFonts")
                                        : std::string("BitmapFont");
                         });

} // namespace
} // namespace vtc
