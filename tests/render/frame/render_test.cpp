/*
 * Tests the public drawing calls (render_gauges, render_gauge, render_placeholder_text,
 * is_valid_render_target and route_heading_at) by drawing into TestImage buffers and checking
 * return codes and chosen pixels. The fixture switches to the bitmap font before each test and
 * back to the system backend after, so text-dependent pixels come out the same on every machine.
 * Invalid targets must be refused with no byte written, windows are clipped to the target, and a
 * negative stride flips rows. Abort polling goes through a host callback plus context pointer, and
 * per-item sample overrides must stay local. The last tests only require kRenderOk for non-finite
 * styles and enormous layouts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/text/text.h"
#include "render/frame/render.h"
#include "render/gauges/chart_gauges.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::TestImage;

// Exact pixels need the built-in bitmap font.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override { platform::select_text_backend(platform::TextBackend::bitmap_only); }
    void TearDown() override { platform::select_text_backend(platform::TextBackend::system); }
};

// Counts every poll and answers true once the count passes limit. A limit of L lets L polls
// through and aborts on poll L + 1.
struct StopAfter {
    int calls = 0;
    int limit = 0;
    static bool poll(void* self) {
        auto* stop = static_cast<StopAfter*>(self);
        return ++stop->calls > stop->limit;
    }
};

using Pixel = std::array<int, 4>;

// Each block breaks exactly one part of an otherwise valid 8x8 target. expect_refused checks that
// all three entry points return kRenderInvalidTarget and that the bytes are untouched.
TEST_F(RenderTest, InvalidTargetsWriteNothing) {
    const auto expect_refused = [](TestImage& image) {
        const std::vector<std::uint8_t> before = image.bytes();
        const GaugeRenderItem item;
        const RenderRect bounds = image.bounds();
        EXPECT_EQ(render_gauges(image.target(), bounds, bounds, {}, &item, 1, nullptr, nullptr),
                  kRenderInvalidTarget);
        EXPECT_EQ(render_gauge(image.target(), bounds, kGaugePace, {}, {}, {}, nullptr, nullptr),
                  kRenderInvalidTarget);
        EXPECT_EQ(render_placeholder_text(image.target(), bounds, bounds, nullptr, nullptr, {}),
                  kRenderInvalidTarget);
        EXPECT_EQ(image.bytes(), before);
    };
    {
        TestImage image(8, 8);
        // 2 is not one of the supported pixel depths.
        image.target().depth = 2;
        expect_refused(image);
    }
    {
        TestImage image(8, 8);
        image.target().row_stride = 0;
        expect_refused(image);
    }
    {
        TestImage image(8, 8);
        // 31 bytes is one short of a row of 8 four-byte pixels, while the exact 32 below is
        // accepted.
        image.target().row_stride = 31;
        expect_refused(image);
    }
    {
        TestImage image(8, 8);
        // A non-zero reserved field alone is enough to make the target invalid.
        image.target().reserved[1] = 1;
        expect_refused(image);
    }
    {
        TestImage image(8, 8);
        // The most negative stride cannot be negated within int64.
        image.target().row_stride = std::numeric_limits<std::int64_t>::min();
        expect_refused(image);
    }
    TestImage exact(8, 8);
    exact.target().row_stride = 32;
    EXPECT_TRUE(is_valid_render_target(exact.target()));
    TestImage extreme(8, 8);
    // This span from int32 min to max cannot be held as an int32 width.
    extreme.target().bounds = {std::numeric_limits<std::int32_t>::min(), 0,
                               std::numeric_limits<std::int32_t>::max(), 1};
    EXPECT_FALSE(is_valid_render_target(extreme.target()));

    TestImage image(8, 8);
    // A layout of zero width is refused even with no items to draw.
    EXPECT_EQ(render_gauges(image.target(), image.bounds(), {0, 0, 0, 10}, {}, nullptr, 0, nullptr,
                            nullptr),
              kRenderInvalidTarget);
    // A null item list with a non-zero count is refused.
    EXPECT_EQ(render_gauges(image.target(), image.bounds(), image.bounds(), {}, nullptr, 3, nullptr,
                            nullptr),
              kRenderInvalidTarget);
}

// The target covers 10..20 on both axes. The first window lies wholly outside it, so nothing is
// written.
TEST_F(RenderTest, WindowsAreClippedToTheTarget) {
    TestImage image(RenderRect{10, 10, 20, 20}, kPixelDepth8);
    const std::vector<std::uint8_t> before = image.bytes();
    EXPECT_EQ(render_gauges(image.target(), {30, 30, 40, 40}, {0, 0, 100, 100}, {}, nullptr, 0,
                            nullptr, nullptr),
              kRenderOk);
    EXPECT_EQ(image.bytes(), before);
    EXPECT_EQ(render_gauges(image.target(), {0, 0, 15, 40}, {0, 0, 100, 100}, {}, nullptr, 0,
                            nullptr, nullptr),
              kRenderOk);
    // With no items the clipped window is cleared to transparent, while x 15, outside the window,
    // keeps the image's 0xAB starting bytes.
    EXPECT_EQ(image.u8(14, 19), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(image.u8(15, 10), (Pixel{0xAB, 0xAB, 0xAB, 0xAB}));
}

// Each row is 40 * 4 = 160 bytes. Pointing at the last row with a stride of -160 stores bounds row
// y at memory row 29 - y, so column 5 must appear upside down.
TEST_F(RenderTest, NegativeStrideWalksUpward) {
    TestImage upright(40, 30);
    TestImage flipped(40, 30);
    RenderTarget& target = flipped.target();
    target.pixels = flipped.bytes().data() + static_cast<std::size_t>(29 * 160);
    target.row_stride = -160;
    GaugeStyle style;
    ASSERT_EQ(render_gauge(upright.target(), upright.bounds(), kGaugePace, {}, style, {}, nullptr,
                           nullptr),
              kRenderOk);
    ASSERT_EQ(render_gauge(target, flipped.bounds(), kGaugePace, {}, style, {}, nullptr, nullptr),
              kRenderOk);
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(upright.u8(5, y), flipped.u8(5, 29 - y));
    }
}

TEST_F(RenderTest, DefaultItemIsAPacePanel) {
    TestImage image(1920, 1080);
    const GaugeRenderItem item;
    ASSERT_EQ(render_gauges(image.target(), image.bounds(), image.bounds(), {}, &item, 1, nullptr,
                            nullptr),
              kRenderOk);
    // Scans the middle row from the left for the first non-transparent pixel, which is the panel's
    // left edge.
    int left = -1;
    for (int x = 0; x < 1920 && left < 0; ++x) {
        if (image.u8(x, 540)[3] != 0) {
            left = x;
        }
    }
    // The panel must not touch the left edge of the frame.
    ASSERT_GT(left, 0);
    EXPECT_EQ(image.u8(left + 2, 540), (Pixel{7, 9, 13, 209}));
}

// The first call draws item 0 alone with a limit that is never reached, which counts that item's
// polls. The second call lets exactly that many polls through, so item 0 finishes and the first
// poll inside item 1 aborts. That is why the call count ends at count.calls + 1.
TEST_F(RenderTest, ListStopsAtTheFirstFailureAndOverridesStayPerItem) {
    TestImage image(1920, 1080);
    std::vector<GaugeRenderItem> items(3);
    items[0].placement = {0.2, 0.5, 1.0f};
    items[1].placement = {0.5, 0.5, 1.0f};
    items[2].placement = {0.8, 0.5, 1.0f};
    // The second item fills the whole frame from the top, so the host is asked during it.
    items[1].kind = kGaugeAltitude;
    items[1].placement.scale = 4.0f;
    const RenderRect bounds = image.bounds();
    StopAfter count{0, 1000000};
    ASSERT_EQ(render_gauges(image.target(), bounds, bounds, {}, items.data(), 1, &StopAfter::poll,
                            &count),
              kRenderOk);
    StopAfter stop{0, count.calls};
    EXPECT_EQ(
        render_gauges(image.target(), bounds, bounds, {}, items.data(), 3, &StopAfter::poll, &stop),
        kRenderAborted);
    EXPECT_EQ(stop.calls, count.calls + 1);
    // Item 0 at x 0.2 * 1920 = 384 was drawn, while item 2 at 0.8 * 1920 = 1536 never was.
    EXPECT_NE(image.u8(384, 540)[3], 0);
    EXPECT_EQ(image.u8(1536, 540)[3], 0);

    // The override reaches only its own item.
    items[0].kind = kGaugeActivityTime;
    items[0].sample_override = {true, 3725.0, 100.0};
    items[2].kind = kGaugeActivityTime;
    items[1].kind = kGaugeActivityTime;
    // Scale goes back to 1 so item 1 stays a normal panel in the middle.
    items[1].placement.scale = 1.0f;
    GaugeSample sample;
    sample.field_bits = sample_bits::kElapsed;
    sample.window_elapsed = 5.0;
    TestImage overridden(1920, 1080);
    TestImage plain(1920, 1080);
    ASSERT_EQ(render_gauges(overridden.target(), bounds, bounds, sample, items.data(), 3, nullptr,
                            nullptr),
              kRenderOk);
    items[0].sample_override.enabled = false;
    ASSERT_EQ(
        render_gauges(plain.target(), bounds, bounds, sample, items.data(), 3, nullptr, nullptr),
        kRenderOk);
    bool left_differs = false;
    bool right_differs = false;
    // Item 1 straddles x 960, but it is identical in both renders. Any difference on the right
    // could only come from item 2, which has no override.
    for (int y = 480; y < 600; ++y) {
        for (int x = 0; x < 1920; ++x) {
            if (overridden.u8(x, y) != plain.u8(x, y)) {
                (x < 960 ? left_differs : right_differs) = true;
            }
        }
    }
    EXPECT_TRUE(left_differs);
    EXPECT_FALSE(right_differs);
}

TEST_F(RenderTest, PlaceholderPanelGeometry) {
    TestImage image(1920, 1080);
    const PlaceholderText text{"FIT DATA UNAVAILABLE", "RELINK A VALID FIT FILE", "DO NOT DELIVER"};
    ASSERT_EQ(render_placeholder_text(image.target(), image.bounds(), image.bounds(), nullptr,
                                      nullptr, text),
              kRenderOk);
    // Lines at cells 5, 3 and 2: heights 35, 21, 14; the title is 5 x 119 wide, wider than the 560
    // minimum, plus 2 x 34 padding; 70 + 68 + 36 high.
    const int pw = 595 + 68;
    // Worked: pw = 663 and ph = 174, so the panel's top-left is at (960 - 331, 540 - 87) = (629,
    // 453).
    const int ph = 35 + 21 + 14 + 68 + 36;
    const int x = 960 - pw / 2;
    const int y = 540 - ph / 2;
    // The top two rows show the border colour, the third row is the interior, and the row above is
    // untouched. The bottom border row is y + ph - 1.
    EXPECT_EQ(image.u8(x + 20, y), (Pixel{41, 209, 250, 255}));
    EXPECT_EQ(image.u8(x + 20, y + 1), (Pixel{41, 209, 250, 255}));
    EXPECT_EQ(image.u8(x + 20, y + 2), (Pixel{11, 23, 29, 255}));
    EXPECT_EQ(image.u8(x + 20, y - 1), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(image.u8(x, y), (Pixel{0, 0, 0, 0})); // rounded corner
    EXPECT_EQ(image.u8(x + 20, y + ph - 1), (Pixel{41, 209, 250, 255}));
    EXPECT_EQ(image.u8(x + 20, y + ph), (Pixel{0, 0, 0, 0}));
    // A tile that misses the panel is only cleared.
    TestImage tile(RenderRect{0, 0, 100, 100}, kPixelDepth8);
    ASSERT_EQ(render_placeholder_text(tile.target(), tile.bounds(), {0, 0, 1920, 1080}, nullptr,
                                      nullptr, text),
              kRenderOk);
    EXPECT_EQ(tile.u8(50, 50), (Pixel{0, 0, 0, 0}));
}

TEST_F(RenderTest, ProgressTrackGeometry) {
    GaugeStyle style;
    // Only the track is drawn, with no label, unit or value text in the pixels.
    style.element_shows_label = style.element_shows_unit = style.shows_value = false;
    GaugeSample sample;
    sample.field_bits = sample_bits::kDistance | sample_bits::kTotalDistance;
    sample.distance = sample.total_distance = 5000.0;
    TestImage full(1920, 1080);
    ASSERT_EQ(render_gauge(full.target(), full.bounds(), kGaugeTopProgress, sample, style, {},
                           nullptr, nullptr),
              kRenderOk);
    EXPECT_EQ(full.u8(1000, 539), (Pixel{41, 209, 250, 255}));
    EXPECT_EQ(full.u8(208, 538), (Pixel{41, 209, 250, 255}));
    EXPECT_EQ(full.u8(207, 538), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(full.u8(1713, 531), (Pixel{22, 115, 137, 140}));
    EXPECT_EQ(full.u8(1713, 530), (Pixel{0, 0, 0, 0}));

    sample.distance = 2500.0;
    TestImage half(1920, 1080);
    ASSERT_EQ(render_gauge(half.target(), half.bounds(), kGaugeTopProgress, sample, style, {},
                           nullptr, nullptr),
              kRenderOk);
    EXPECT_EQ(half.u8(1500, 539), (Pixel{89, 89, 89, 89}));
    // At 2500 of 5000 m the dot sits at 207 + 753 = 960, half of the 1506 pixels between 207 and
    // 1713.
    EXPECT_EQ(half.u8(207 + 753, 540), (Pixel{41, 209, 250, 255})); // the dot at X + w
}

TEST_F(RenderTest, RouteSplitAndHeading) {
    const std::vector<RouteViewPoint> points{{0.0, 0.5, 0.0}, {0.5, 0.5, 10.0}, {1.0, 0.5, 20.0}};
    const RouteView route{points.data(), points.size(), 1.0, 0.0};
    // At the final time the heading follows the last segment, pointing along +u.
    EXPECT_DOUBLE_EQ(route_heading_at(route, 20.0).u, 1.0);
    const std::vector<RouteViewPoint> still{{0.2, 0.2, 0.0}, {0.2, 0.2, 5.0}};
    // A track that never moves gives the heading (1, 0).
    const Heading none = route_heading_at({still.data(), still.size(), 0, 0}, 1.0);
    EXPECT_EQ(none.u, 1.0);
    EXPECT_EQ(none.v, 0.0);
    const std::vector<RouteViewPoint> north{{0.5, 0.0, 0.0}, {0.5, 0.0, 1.0}, {0.5, 1.0, 2.0}};
    // Even at a time before the first point, a heading is taken from the track.
    const Heading up = route_heading_at({north.data(), north.size(), 0.0, 1.0}, -5.0);
    EXPECT_DOUBLE_EQ(up.v, -1.0); // screen y grows downward

    GaugeStyle style;
    style.shows_panel = false;
    style.shows_marker = false;
    GaugeSample sample;
    sample.field_bits = sample_bits::kElapsed;
    sample.window_elapsed = 15.0; // three quarters along
    TestImage image(960, 540);
    ASSERT_EQ(render_gauge(image.target(), image.bounds(), kGaugeRoute, sample, style, route,
                           nullptr, nullptr),
              kRenderOk);
    // Panel 191 x 119 at s = 0.5, paddings 13 and 17: the line runs from x 397 to 562 on row 270.
    EXPECT_EQ(image.u8(400, 270), (Pixel{41, 209, 250, 255}));
    // The line spans 397..562, which is 165 pixels, and three quarters of it ends near 397 + 124 =
    // 521. So x 520 is on the travelled part and x 550 is on the remaining part.
    EXPECT_EQ(image.u8(520, 270), (Pixel{41, 209, 250, 255}));
    EXPECT_EQ(image.u8(550, 270), (Pixel{89, 89, 89, 89}));

    // A NaN elapsed time with the default style must still draw, and the test only checks a pixel
    // of the panel.
    sample.window_elapsed = std::numeric_limits<double>::quiet_NaN();
    TestImage fallback(960, 540);
    ASSERT_EQ(render_gauge(fallback.target(), fallback.bounds(), kGaugeRoute, sample, {}, route,
                           nullptr, nullptr),
              kRenderOk);
    EXPECT_EQ(fallback.u8(480, 215), (Pixel{7, 9, 13, 209}));
}

TEST_F(RenderTest, AltitudeGaugeDegradesWithoutData) {
    GaugeStyle style;
    TestImage image(960, 540);
    ASSERT_EQ(render_gauge(image.target(), image.bounds(), kGaugeAltitude, {}, style, {},
                           AltitudeView{}, nullptr, nullptr),
              kRenderOk);
    // With an empty AltitudeView the gauge draws its panel, which the centre pixel checks.
    EXPECT_EQ(image.u8(480, 270), (Pixel{7, 9, 13, 209}));
    // A panel too small for a plot draws the panel only.
    style.altitude_width_scale = style.altitude_height_scale = 0.25f;
    TestImage tiny(96, 54);
    ASSERT_EQ(render_gauge(tiny.target(), tiny.bounds(), kGaugeAltitude, {}, style, {},
                           AltitudeView{}, nullptr, nullptr),
              kRenderOk);
}

// Every style number is NaN or infinite, each placement has a NaN x and scale with y 2.0, and
// clock_time is 1e18. The only requirement is kRenderOk at both depths for every kind.
TEST_F(RenderTest, NonFiniteStyleNumbersDrawSafely) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    GaugeStyle style;
    style.label_position = {nan, inf};
    style.value_scale = nan;
    style.corner_radius = inf;
    style.padding_scale = -inf;
    style.route_line_width = nan;
    style.altitude_minimum_range = nan;
    style.length_scale = inf;
    style.opacity = 1.0f;
    style.shows_accent_line = style.shows_panel_border = true;
    style.accent_line_width = inf;
    const std::vector<RouteViewPoint> points{{0.0, 0.0, 0.0}, {1.0, 1.0, 10.0}};
    const std::vector<AltitudeViewPoint> profile{{0.0, 100.0}, {1000.0, 150.0}};
    GaugeSample sample;
    sample.field_bits = ~0ull;
    sample.window_elapsed = 5.0;
    sample.distance = 400.0;
    sample.total_distance = 1000.0;
    sample.clock_time = 1e18;
    for (std::int32_t depth : {kPixelDepth8, kPixelDepthFloat}) {
        TestImage image(480, 270, depth);
        std::vector<GaugeRenderItem> items(kGaugeKindCount);
        for (std::int32_t kind = 0; kind < kGaugeKindCount; ++kind) {
            items[static_cast<std::size_t>(kind)].kind = kind;
            items[static_cast<std::size_t>(kind)].style = style;
            items[static_cast<std::size_t>(kind)].placement = {nan, 2.0, nan};
            items[static_cast<std::size_t>(kind)].route = {points.data(), points.size(), 1.0, 1.0};
            items[static_cast<std::size_t>(kind)].altitude = {profile.data(), profile.size(), 100.0,
                                                              150.0, 1000.0};
        }
        EXPECT_EQ(render_gauges(image.target(), image.bounds(), image.bounds(), sample,
                                items.data(), items.size(), nullptr, nullptr),
                  kRenderOk);
    }
}

// The layout spans ±1e9, a 2e9 width that still fits in int32. With scale 4 the gauges become
// huge, yet only the 64 x 64 tile may be walked.
TEST_F(RenderTest, HugeLayoutsStayBoundedByTheTile) {
    // A layout of two billion pixels scales every gauge up enormously; only the tile is walked.
    const std::vector<RouteViewPoint> points{{0.0, 0.0, 0.0}, {1.0, 1.0, 10.0}};
    const std::vector<AltitudeViewPoint> profile{{0.0, 100.0}, {1000.0, 150.0}};
    GaugeSample sample;
    sample.field_bits = ~0ull;
    sample.window_elapsed = 5.0;
    sample.distance = 900.0;
    sample.total_distance = 1000.0;
    std::vector<GaugeRenderItem> items(kGaugeKindCount);
    for (std::int32_t kind = 0; kind < kGaugeKindCount; ++kind) {
        GaugeRenderItem& item = items[static_cast<std::size_t>(kind)];
        item.kind = kind;
        item.placement.scale = 4.0f;
        item.route = {points.data(), points.size(), 1.0, 1.0};
        item.altitude = {profile.data(), profile.size(), 100.0, 150.0, 1000.0};
    }
    TestImage image(64, 64);
    const RenderRect layout{-1000000000, -1000000000, 1000000000, 1000000000};
    EXPECT_EQ(render_gauges(image.target(), image.bounds(), layout, sample, items.data(),
                            items.size(), nullptr, nullptr),
              kRenderOk);
}

} // namespace
} // namespace vtc
