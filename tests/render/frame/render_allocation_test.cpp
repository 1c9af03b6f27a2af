// Once its caches hold a frame's texts and its buffers have grown, drawing frames must not touch
// the heap: not through layers, not without them.
#include "render/frame/render.h"
#include "tests/support/counting_new.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vtc {
namespace {

struct Scene {
    std::vector<RouteViewPoint> route;
    std::vector<AltitudeViewPoint> profile;
    std::vector<GaugeRenderItem> items;

    Scene() {
        for (int i = 0; i < 500; ++i) {
            const double a = i * 6.283185307179586 / 499.0;
            route.push_back({0.5 + 0.5 * std::sin(a), 0.5 + 0.3 * std::sin(2.0 * a), i * 2.0});
            profile.push_back({i * 10.0, 200.0 + 60.0 * std::sin(i / 40.0)});
        }
        // Few enough gauges that two frames' texts fit the text cache together.
        const std::int32_t kinds[] = {kGaugeRoute,     kGaugeAltitude,  kGaugeTopProgress,
                                      kGaugeHeartRate, kGaugeClockTime, kGaugeWeather};
        for (std::int32_t kind : kinds) {
            GaugeRenderItem& item = items.emplace_back();
            item.kind = kind;
            item.placement = {0.15 + 0.14 * static_cast<double>(items.size()), 0.5, 0.8f};
            item.route = {route.data(), route.size(), 1.0, 0.6};
            item.altitude = {profile.data(), profile.size(), 140.0, 260.0, 4990.0};
        }
        items[0].placement = {0.3, 0.35, 1.2f};
        items[1].placement = {0.6, 0.7, 0.8f};
    }

    static GaugeSample sample_at(double t) {
        GaugeSample s;
        s.field_bits = ~0ull & ~sample_bits::kCyclingCadence;
        s.window_elapsed = t;
        s.distance = 5.0 * t;
        s.total_distance = 4990.0;
        s.altitude = 220.0;
        s.heart_rate = 140 + static_cast<int>(t) % 7;
        s.clock_time = 1700000000.0 + t;
        s.temperature = 11;
        s.humidity = 64;
        return s;
    }
};

struct Frame {
    std::vector<std::uint8_t> bytes;
    RenderTarget target;

    Frame(std::int32_t width, std::int32_t height, std::int32_t depth) {
        const std::int64_t bpp = depth == kPixelDepthFloat ? 16 : 4;
        bytes.assign(static_cast<std::size_t>(width * height * bpp), 0);
        target.pixels = bytes.data();
        target.row_stride = width * bpp;
        target.bounds = {0, 0, width, height};
        target.depth = depth;
    }
};

TEST(RenderAllocation, FramesAfterTheFirstDoNotAllocate) {
    const Scene scene;
    for (std::int32_t depth : {kPixelDepth8, kPixelDepthFloat}) {
        Frame frame(640, 360, depth);
        GaugeLayerCache cache;
        // Two frames one after another, and one further on, again and again.
        const double times[] = {100.0, 100.04, 100.08, 370.0};
        const auto draw_all = [&](GaugeLayerCache* layers) {
            for (double t : times) {
                ASSERT_EQ(render_gauges(frame.target, frame.target.bounds, frame.target.bounds,
                                        Scene::sample_at(t), scene.items.data(), scene.items.size(),
                                        nullptr, nullptr, layers),
                          kRenderOk);
            }
        };
        // Warm-up: every frame, and every step from one frame to the next (the last back to the
        // first included), seen once.
        const long at_start = vtc::test::heap_allocations();
        for (int round = 0; round < 2; ++round) {
            draw_all(&cache);
            draw_all(nullptr);
        }
        ASSERT_GT(vtc::test::heap_allocations(), at_start)
            << "the counter sees the renderer's allocations";
        const long before = vtc::test::heap_allocations();
        for (int round = 0; round < 3; ++round) {
            draw_all(&cache);
            draw_all(nullptr);
        }
        EXPECT_EQ(vtc::test::heap_allocations(), before) << depth;
    }
}

} // namespace
} // namespace vtc
