// Frames drawn through cached layers must be the frames drawn whole, byte for byte, whatever
// happened between them: playback, jumps, edits of a gauge, gauges switched on and off, another
// window or layout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "render/frame/render.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::TestImage;

// Route and altitude data shared by every item. Route times run 0, 2, ... 1198 s and profile
// distances 0, 10, ... 5990 m, which matches the 5990 total distance used by sample_at.
struct Tracks {
    std::vector<RouteViewPoint> route;
    std::vector<AltitudeViewPoint> profile;

    Tracks() {
        for (int i = 0; i < 600; ++i) {
            // Dividing by 599 rather than 600 makes i = 599 land exactly on 2π, so the last route
            // point coincides with the first at (0.5, 0.5) and the loop closes.
            const double a = i * 6.283185307179586 / 599.0;
            // A figure of eight: the route crosses itself, so travelled and remaining overlap.
            route.push_back({0.5 + 0.5 * std::sin(a), 0.5 + 0.5 * std::sin(2.0 * a), i * 2.0});
            profile.push_back({i * 10.0, 200.0 + 60.0 * std::sin(i / 40.0) + 9.0 * std::sin(i)});
        }
        // A pause: two points at one time, and a flat stretch of the profile.
        route[300].time = route[299].time;
        // Distance 990 now appears twice, at indices 99 and 100.
        profile[100].distance = profile[99].distance;
    }
};

// The function-local static is built once on first use and lives to the end of the program. Items
// store raw pointers into its vectors, so those pointers stay valid across every test.
const Tracks& tracks() {
    static const Tracks t;
    return t;
}

// Every field bit is set except cycling cadence, and most values move with t so that consecutive
// frames differ. For example, t = 200 gives heart rate 140 and power 250, while t = 201 gives 141
// and 253.
GaugeSample sample_at(double t) {
    GaugeSample s;
    s.field_bits = ~0ull & ~sample_bits::kCyclingCadence;
    s.window_elapsed = t;
    s.window_length = 1200.0;
    s.speed = 3.0 + std::sin(t / 3.0);
    s.distance = 5.0 * t;
    s.total_distance = 5990.0;
    s.altitude = 230.0 + 30.0 * std::sin(t / 50.0);
    // The cast truncates toward zero, so a negative t from a jump gives a negative remainder: t =
    // -5 yields 140 + (-5 % 20) = 135.
    s.heart_rate = 140 + static_cast<int>(t) % 20;
    s.step_cadence = 170;
    s.power = 250 + static_cast<int>(t * 3.0) % 50;
    s.calories = t * 0.2;
    s.clock_time = 1700000000.0 + t;
    s.temperature = 14;
    s.humidity = 70;
    s.stride_length = 1.1;
    return s;
}

// Every kind, spread so that some overlap (the route under the altitude gauge, clock and time
// and date at one place).
std::vector<GaugeRenderItem> all_items() {
    // Index equals kind, so items[kGaugeX] reaches that gauge. This holds only until an erase
    // shifts the later entries down.
    std::vector<GaugeRenderItem> items(kGaugeKindCount);
    for (std::int32_t kind = 0; kind < kGaugeKindCount; ++kind) {
        GaugeRenderItem& item = items[static_cast<std::size_t>(kind)];
        item.kind = kind;
        // The grid has six columns, with the row chosen by kind / 6. For example, kind 7 is placed
        // at x 0.26, y 0.31.
        item.placement = {0.1 + 0.16 * (kind % 6), 0.12 + 0.19 * (kind / 6), 0.7f};
        // Kinds 0, 3, 6, ... use the compact layout, so both layouts pass through the cache.
        item.style.compact_layout = kind % 3 == 0;
        item.route = {tracks().route.data(), tracks().route.size(), 1.0, 1.0};
        item.altitude = {tracks().profile.data(), tracks().profile.size(), 141.0, 269.0, 5990.0};
    }
    items[kGaugeRoute].placement = {0.45, 0.5, 1.6f};
    items[kGaugeAltitude].placement = {0.55, 0.55, 0.9f};
    // Switches on this item's own sample override, so the altitude gauge is drawn from these
    // numbers rather than from sample_at(t).
    items[kGaugeAltitude].sample_override = {true, 333.0, 1200.0};
    // Both gauges get exactly the same placement, so they overlap completely.
    items[kGaugeTimeDate].placement = items[kGaugeClockTime].placement;
    items[kGaugeWeather].style.weather_text = "light rain";
    return items;
}

// Each test runs once per text backend. TearDown always restores the system backend so later tests
// do not inherit the bitmap font.
class Layers : public ::testing::TestWithParam<platform::TextBackend> {
protected:
    void SetUp() override { platform::select_text_backend(GetParam()); }
    void TearDown() override { platform::select_text_backend(platform::TextBackend::system); }
};

// A named edit to the frame state, applied before the next pair of compared frames. The name feeds
// SCOPED_TRACE so a failure points at the step.
struct Step {
    std::string what;
    std::function<void(double& t, std::vector<GaugeRenderItem>& items, RenderRect& window,
                       RenderRect& layout)>
        change;
};

// The steps are applied in order and each one builds on the state left by the previous ones.
// Playback, jumps, style edits, a removed item, a smaller window and a moved layout all hit the
// same cache in turn.
TEST_P(Layers, FramesMatchFramesDrawnWhole) {
    const RenderRect bounds{0, 0, 640, 360};
    std::vector<Step> steps;
    for (int i = 0; i < 40; ++i) {
        // Each step advances 0.04 * 25 = 1 s, so forty of them play from t = 200 to t = 240.
        steps.push_back({"play", [](double& t, auto&, auto&, auto&) { t += 0.04 * 25; }});
    }
    // The fixed seed keeps the jumps reproducible. Their range of -20 to 1300 reaches before the
    // first route time (0) and past the last one (1198).
    std::mt19937 random(11);
    for (int i = 0; i < 12; ++i) {
        const double to = std::uniform_real_distribution<double>(-20.0, 1300.0)(random);
        steps.push_back({"jump", [to](double& t, auto&, auto&, auto&) { t = to; }});
    }
    steps.push_back({"recolour", [](double&, auto& items, auto&, auto&) {
                         items[kGaugeSpeed].style.panel_color = {0.3f, 0.1f, 0.1f, 1.0f};
                     }});
    steps.push_back({"move", [](double&, auto& items, auto&, auto&) {
                         items[kGaugeHeartRate].placement.x += 0.05;
                     }});
    steps.push_back({"relabel", [](double&, auto& items, auto&, auto&) {
                         items[kGaugePower].style.label = "WATTS";
                         items[kGaugePace].style.shows_unit = false;
                     }});
    // t = -5 lies before the first route point, so the route has no travelled part.
    steps.push_back({"route off the data", [](double& t, auto&, auto&, auto&) { t = -5.0; }});
    steps.push_back({"thicker lines", [](double&, auto& items, auto&, auto&) {
                         items[kGaugeRoute].style.route_line_width = 9.0f;
                         items[kGaugeAltitude].style.altitude_grid_rows = 7;
                     }});
    steps.push_back({"back on the data", [](double& t, auto&, auto&, auto&) { t = 700.0; }});
    steps.push_back({"a gauge less", [](double&, auto& items, auto&, auto&) {
                         // Erasing shifts every later item down by one. None of the remaining
                         // steps index items by kind, so the shift cannot make them edit the wrong
                         // gauge.
                         items.erase(items.begin() + kGaugeCalories);
                     }});
    // The window becomes a sub-rectangle of the target while the layout stays full size.
    steps.push_back({"tile", [](double&, auto&, RenderRect& window, auto&) {
                         window = {100, 50, 500, 300};
                     }});
    steps.push_back({"play in the tile", [](double& t, auto&, auto&, auto&) { t += 1.0; }});
    // The window goes back to the full target, but the layout now spans x -40..600 and y 10..370,
    // hanging off two edges of the target.
    steps.push_back({"another layout", [](double&, auto&, RenderRect& window, RenderRect& layout) {
                         window = {0, 0, 640, 360};
                         layout = {-40, 10, 600, 370};
                     }});
    steps.push_back({"play again", [](double& t, auto&, auto&, auto&) { t += 0.5; }});
    steps.push_back({"the first layout", [](double&, auto&, auto&, RenderRect& layout) {
                         layout = {0, 0, 640, 360};
                     }});

    // Each depth starts from a fresh cache, fresh items and t = 200, so the 8-bit run leaves no
    // state behind for the float run.
    for (std::int32_t depth : {kPixelDepth8, kPixelDepthFloat}) {
        SCOPED_TRACE(depth);
        GaugeLayerCache cache;
        std::vector<GaugeRenderItem> items = all_items();
        RenderRect window = bounds;
        RenderRect layout = bounds;
        double t = 200.0;
        TestImage layered(bounds, depth);
        TestImage whole(bounds, depth);
        // Runs to steps.size() inclusive: i = 0 draws the initial state, and each later i applies
        // step i - 1 and then draws.
        for (std::size_t i = 0; i <= steps.size(); ++i) {
            if (i > 0) {
                steps[i - 1].change(t, items, window, layout);
            }
            SCOPED_TRACE(i == 0 ? std::string("first")
                                : steps[i - 1].what + " " + std::to_string(i));
            // Whatever the target held must not show through.
            std::memset(layered.bytes().data(), 0x5A, layered.bytes().size());
            std::memset(whole.bytes().data(), 0x5A, whole.bytes().size());
            const GaugeSample sample = sample_at(t);
            // The only difference between the two calls is the cache passed as the last argument.
            ASSERT_EQ(render_gauges(layered.target(), window, layout, sample, items.data(),
                                    items.size(), nullptr, nullptr, &cache),
                      kRenderOk);
            ASSERT_EQ(render_gauges(whole.target(), window, layout, sample, items.data(),
                                    items.size(), nullptr, nullptr),
                      kRenderOk);
            // The whole buffers are compared, including pixels outside the window, so the layered
            // path must not write anywhere the direct path leaves alone.
            ASSERT_TRUE(layered.bytes() == whole.bytes());
        }
        // Confirms the run actually went through a cached layer rather than matching only because
        // nothing was cached.
        EXPECT_GE(cache.layer_count(), 1u);
    }
}

// GaugeFrame splits a frame into three calls: prepare once, draw for each band of rows, then
// finish. The bands together must equal one render_gauges call.
TEST_P(Layers, BandsOfOneFrameMatchTheWholeFrame) {
    const std::vector<GaugeRenderItem> items = all_items();
    const RenderRect bounds{0, 0, 640, 360};
    GaugeLayerCache cache;
    TestImage whole(bounds, kPixelDepth8);
    TestImage banded(bounds, kPixelDepth8);
    // 100 and 100.04 are one frame apart at 25 fps, while 400 is far away. The first prepare on
    // the empty cache gets no layer and the later ones do.
    const double times[] = {100.0, 100.04, 400.0};
    for (double t : times) {
        const GaugeSample sample = sample_at(t);
        ASSERT_EQ(render_gauges(whole.target(), bounds, bounds, sample, items.data(), items.size(),
                                nullptr, nullptr),
                  kRenderOk);
        GaugeFrame frame;
        ASSERT_EQ(
            frame.prepare(&cache, kPixelDepth8, bounds, bounds, sample, items.data(), items.size()),
            kRenderOk);
        EXPECT_EQ(frame.layered(), t != times[0]); // a layer once the window comes again
        for (int band = 0; band < 7; ++band) {
            // Integer division makes neighbouring bands share their boundary rows: band 0 covers
            // 0..51, band 1 covers 51..102, and band 6 covers 308..360. The seven bands tile all
            // 360 rows with no gap.
            const RenderRect rows{0, 360 * band / 7, 640, 360 * (band + 1) / 7};
            ASSERT_EQ(frame.draw(banded.target(), rows, nullptr, nullptr), kRenderOk);
        }
        // finish ends the frame after the last band and before the comparison.
        frame.finish();
        EXPECT_TRUE(banded.bytes() == whole.bytes()) << t;
    }
}

// Copies the shared tracks so they can be changed in place. The pointer and the count the items
// see stay the same, and only the contents change.
TEST(LayerCache, TracksChangedInPlaceAreRedrawn) {
    // A new session's points may land where the last one's were, with the same count.
    std::vector<RouteViewPoint> route = tracks().route;
    std::vector<AltitudeViewPoint> profile = tracks().profile;
    std::vector<GaugeRenderItem> items = all_items();
    items[kGaugeRoute].route = {route.data(), route.size(), 1.0, 1.0};
    items[kGaugeAltitude].altitude = {profile.data(), profile.size(), 141.0, 269.0, 5990.0};
    const RenderRect bounds{0, 0, 640, 360};
    GaugeLayerCache cache;
    TestImage layered(bounds, kPixelDepth8);
    TestImage whole(bounds, kPixelDepth8);
    // The first frame leaves no layer and the second one creates it, which the count check below
    // depends on.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(render_gauges(layered.target(), bounds, bounds, sample_at(300.0), items.data(),
                                items.size(), nullptr, nullptr, &cache),
                  kRenderOk);
    }
    ASSERT_EQ(cache.layer_count(), 1u);
    // Mirrors the route horizontally and the profile vertically (410 - altitude). This is the
    // change the cache must notice without any change of pointer or size.
    for (RouteViewPoint& point : route) {
        point.x = 1.0 - point.x;
    }
    for (AltitudeViewPoint& point : profile) {
        point.altitude = 410.0 - point.altitude;
    }
    ASSERT_EQ(render_gauges(layered.target(), bounds, bounds, sample_at(300.0), items.data(),
                            items.size(), nullptr, nullptr, &cache),
              kRenderOk);
    ASSERT_EQ(render_gauges(whole.target(), bounds, bounds, sample_at(300.0), items.data(),
                            items.size(), nullptr, nullptr),
              kRenderOk);
    EXPECT_TRUE(layered.bytes() == whole.bytes());
}

TEST(LayerCache, AbortedFramesAreNotKept) {
    const std::vector<GaugeRenderItem> items = all_items();
    const RenderRect bounds{0, 0, 320, 180};
    GaugeLayerCache cache;
    TestImage layered(bounds, kPixelDepth8);
    TestImage whole(bounds, kPixelDepth8);
    // Every poll returns true, so the second frame is aborted at its first poll.
    struct Stop {
        static bool now(void*) { return true; }
    };
    ASSERT_EQ(render_gauges(layered.target(), bounds, bounds, sample_at(10.0), items.data(),
                            items.size(), nullptr, nullptr, &cache),
              kRenderOk);
    // The cache has just seen this window, so the aborted frame is drawn through its layer.
    EXPECT_EQ(render_gauges(layered.target(), bounds, bounds, sample_at(50.0), items.data(),
                            items.size(), &Stop::now, nullptr, &cache),
              kRenderAborted);
    // The next frame may not trust the half-drawn layer.
    ASSERT_EQ(render_gauges(layered.target(), bounds, bounds, sample_at(11.0), items.data(),
                            items.size(), nullptr, nullptr, &cache),
              kRenderOk);
    ASSERT_EQ(render_gauges(whole.target(), bounds, bounds, sample_at(11.0), items.data(),
                            items.size(), nullptr, nullptr),
              kRenderOk);
    EXPECT_TRUE(layered.bytes() == whole.bytes());
}

TEST(LayerCache, TheFrameAfterOneEndedPartWayIsTheFrameDrawnWhole) {
    // Frames at 10 s and 50 s differ in most gauges, so the second one is drawn again over many
    // strips, each polling the host's abort flag. Aborted at its n-th poll, for every n until it
    // is not aborted any more, it leaves the layer with rows of both frames. A host may also stop
    // asking for bands: the frame ends after k of its 7 bands. Either way the next frame must be
    // the one drawn without a cache.
    const std::vector<GaugeRenderItem> items = all_items();
    const RenderRect bounds{0, 0, 320, 180};
    struct Countdown {
        int polls;
        // The counter is decremented before the test, so polls = n lets n polls pass and stops at
        // poll n + 1, which matches the trace text.
        static bool stop(void* self) { return --static_cast<Countdown*>(self)->polls < 0; }
    };
    for (std::int32_t depth : {kPixelDepth8, kPixelDepthFloat}) {
        SCOPED_TRACE(depth);
        TestImage whole(bounds, depth);
        ASSERT_EQ(render_gauges(whole.target(), bounds, bounds, sample_at(11.0), items.data(),
                                items.size(), nullptr, nullptr),
                  kRenderOk);
        // A cache whose layer holds the frame at 10 s, and the frame at 11 s drawn through it.
        const auto layer_at_ten = [&](GaugeLayerCache& cache, TestImage& image) {
            // Two frames are needed because a window gets a layer only on its second frame.
            for (int frame = 0; frame < 2; ++frame) {
                EXPECT_EQ(render_gauges(image.target(), bounds, bounds, sample_at(10.0),
                                        items.data(), items.size(), nullptr, nullptr, &cache),
                          kRenderOk);
            }
            EXPECT_EQ(cache.layer_count(), 1u);
        };
        const auto next_frame = [&](GaugeLayerCache& cache, TestImage& image) {
            // Fills the image with a byte pattern so that any pixel the next frame fails to write
            // shows up in the comparison.
            std::memset(image.bytes().data(), 0x5A, image.bytes().size());
            EXPECT_EQ(render_gauges(image.target(), bounds, bounds, sample_at(11.0), items.data(),
                                    items.size(), nullptr, nullptr, &cache),
                      kRenderOk);
            EXPECT_TRUE(image.bytes() == whole.bytes());
        };

        int aborted = 0;
        // Moves the abort point one poll later on each pass, with a fresh cache and image each
        // time, until the frame at 50 s finishes without being stopped.
        for (int polls = 0;; ++polls) {
            SCOPED_TRACE("aborted at poll " + std::to_string(polls + 1));
            // Puts a bound on the loop in case the frame at 50 s never completes.
            ASSERT_LT(polls, 2000);
            GaugeLayerCache cache;
            TestImage layered(bounds, depth);
            layer_at_ten(cache, layered);
            Countdown countdown{polls};
            const RenderStatus status =
                render_gauges(layered.target(), bounds, bounds, sample_at(50.0), items.data(),
                              items.size(), &Countdown::stop, &countdown, &cache);
            next_frame(cache, layered);
            if (status == kRenderOk) {
                break;
            }
            ASSERT_EQ(status, kRenderAborted);
            ++aborted;
        }
        // Requires more than two aborted runs, so the abort landed at several distinct points of
        // the frame.
        EXPECT_GT(aborted, 2);

        // Covers 0 to 6 of the 7 bands. Zero means prepare followed directly by finish, and the
        // full seven bands are not part of this loop.
        for (int bands = 0; bands < 7; ++bands) {
            SCOPED_TRACE(std::to_string(bands) + " bands drawn");
            GaugeLayerCache cache;
            TestImage layered(bounds, depth);
            layer_at_ten(cache, layered);
            GaugeFrame frame;
            ASSERT_EQ(frame.prepare(&cache, depth, bounds, bounds, sample_at(50.0), items.data(),
                                    items.size()),
                      kRenderOk);
            ASSERT_TRUE(frame.layered());
            for (int band = 0; band < bands; ++band) {
                // Same banding as before on 180 rows: band 0 covers 0..25 and band 1 covers
                // 25..51.
                const RenderRect rows{0, 180 * band / 7, 320, 180 * (band + 1) / 7};
                ASSERT_EQ(frame.draw(layered.target(), rows, nullptr, nullptr), kRenderOk);
            }
            frame.finish();
            next_frame(cache, layered);
        }
    }
}

TEST(LayerCache, LayersStayWithinTheirLimits) {
    const std::vector<GaugeRenderItem> items = all_items();
    TestImage image(RenderRect{0, 0, 200, 100}, kPixelDepthFloat);
    // The layout is always the full image and only the window varies, so windows differ only in
    // their rectangle.
    const auto draw = [&](const RenderRect& window, GaugeLayerCache& cache) {
        return render_gauges(image.target(), window, image.bounds(), sample_at(1.0), items.data(),
                             items.size(), nullptr, nullptr, &cache);
    };
    // A window gets a layer when it comes again: a tile drawn once gets none.
    GaugeLayerCache roomy(4, 1u << 30);
    ASSERT_EQ(draw({0, 0, 200, 100}, roomy), kRenderOk);
    EXPECT_EQ(roomy.layer_count(), 0u);
    ASSERT_EQ(draw({0, 0, 200, 100}, roomy), kRenderOk);
    EXPECT_EQ(roomy.layer_count(), 1u);
    // A window one row shorter counts as a different window, so it needs two frames of its own to
    // get a layer.
    ASSERT_EQ(draw({0, 0, 200, 99}, roomy), kRenderOk);
    ASSERT_EQ(draw({0, 0, 200, 99}, roomy), kRenderOk);
    EXPECT_EQ(roomy.layer_count(), 2u);
    // Total bytes used by the two layers just made. Two thirds of that leaves room for one of them
    // but not both.
    const std::uint64_t two = roomy.bytes();
    // Room for one such layer but not two: another window replaces the first.
    GaugeLayerCache cache(4, two * 2 / 3);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(draw({0, 0, 200, 100}, cache), kRenderOk);
    }
    EXPECT_EQ(cache.layer_count(), 1u);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(draw({0, 0, 200, 99}, cache), kRenderOk);
    }
    EXPECT_EQ(cache.layer_count(), 1u);
    // The 1000-byte limit is far below the image's own 200 * 100 * 16 bytes at float depth, so no
    // layer fits. Frames still draw correctly without one.
    GaugeLayerCache tiny(4, 1000);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(draw(image.bounds(), tiny), kRenderOk);
    }
    EXPECT_EQ(tiny.layer_count(), 0u);
    // clear drops every layer.
    cache.clear();
    EXPECT_EQ(cache.layer_count(), 0u);
}

// The name generator gives the two instances readable test names instead of numeric suffixes.
INSTANTIATE_TEST_SUITE_P(Text, Layers,
                         ::testing::Values(platform::TextBackend::system,
                                           platform::TextBackend::bitmap_only),
                         [](const ::testing::TestParamInfo<platform::TextBackend>& param_info) {
                             return param_info.param == platform::TextBackend::system
                                        ? std::string("Fonts")
                                        : std::string("BitmapFont");
                         });

} // namespace
} // namespace vtc
