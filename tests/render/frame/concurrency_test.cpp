#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "render/canvas/text.h"
#include "render/frame/render.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::TestImage;

std::vector<GaugeRenderItem> all_kinds() {
    std::vector<GaugeRenderItem> items(kGaugeKindCount);
    for (std::int32_t kind = 0; kind < kGaugeKindCount; ++kind) {
        GaugeRenderItem& item = items[static_cast<std::size_t>(kind)];
        item.kind = kind;
        item.placement = {0.1 + 0.16 * (kind % 6), 0.1 + 0.2 * (kind / 6), 0.6f};
    }
    return items;
}

TEST(RenderThreads, TextCachesArePerThread) {
    const auto here = internal::rasterize_text("HR", 0, 2, 18.0f);
    std::shared_ptr<const internal::RasterizedText> there;
    std::thread worker([&] { there = internal::rasterize_text("HR", 0, 2, 18.0f); });
    worker.join();
    ASSERT_NE(here, nullptr);
    EXPECT_NE(here, there);
    EXPECT_EQ(here, internal::rasterize_text("HR", 0, 2, 18.0f));
}

TEST(RenderThreads, TilesDrawnAtOnceMatchOneWholeRender) {
    const std::vector<GaugeRenderItem> items = all_kinds();
    GaugeSample sample;
    sample.field_bits = sample_bits::kSpeed | sample_bits::kHeartRate | sample_bits::kElapsed;
    sample.speed = 3.1;
    sample.heart_rate = 150;
    sample.window_elapsed = 62.0;
    for (std::int32_t depth : {kPixelDepth8, kPixelDepthFloat}) {
        TestImage whole(960, 540, depth);
        ASSERT_EQ(render_gauges(whole.target(), whole.bounds(), whole.bounds(), sample,
                                items.data(), items.size(), nullptr, nullptr),
                  kRenderOk);
        TestImage tiled(960, 540, depth);
        std::vector<std::thread> threads;
        std::vector<RenderStatus> statuses(4, kRenderAborted);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const RenderRect tile{0, 135 * t, 960, 135 * (t + 1)};
                statuses[static_cast<std::size_t>(t)] =
                    render_gauges(tiled.target(), tile, tiled.bounds(), sample, items.data(),
                                  items.size(), nullptr, nullptr);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (RenderStatus status : statuses) {
            EXPECT_EQ(status, kRenderOk);
        }
        EXPECT_EQ(whole.bytes(), tiled.bytes());
    }
}

GaugeSample moving_sample(double t) {
    GaugeSample sample;
    sample.field_bits = sample_bits::kSpeed | sample_bits::kHeartRate | sample_bits::kElapsed |
                        sample_bits::kDistance | sample_bits::kTotalDistance;
    sample.speed = 3.0 + 0.01 * t;
    sample.heart_rate = 140 + static_cast<int>(t) % 9;
    sample.window_elapsed = t;
    sample.distance = 4.0 * t;
    sample.total_distance = 4000.0;
    return sample;
}

std::vector<GaugeRenderItem> tracked_kinds(const std::vector<RouteViewPoint>& route,
                                           const std::vector<AltitudeViewPoint>& profile) {
    std::vector<GaugeRenderItem> items = all_kinds();
    for (GaugeRenderItem& item : items) {
        item.route = {route.data(), route.size(), 1.0, 1.0};
        item.altitude = {profile.data(), profile.size(), 100.0, 180.0, 4000.0};
    }
    return items;
}

// Threads drawing frames through one cache at once, the layout changing every few frames: each
// frame matches the frame drawn without layers. Two layers for four threads, so some frames find
// none free.
TEST(RenderThreads, LayersSharedByThreadsGiveTheFramesDrawnWhole) {
    std::vector<RouteViewPoint> route;
    std::vector<AltitudeViewPoint> profile;
    for (int i = 0; i < 300; ++i) {
        route.push_back({0.5 + 0.5 * std::sin(i / 30.0), 0.5 + 0.5 * std::cos(i / 45.0), i * 1.0});
        profile.push_back({i * 13.4, 140.0 + 40.0 * std::sin(i / 25.0)});
    }
    const std::vector<GaugeRenderItem> items = tracked_kinds(route, profile);
    GaugeLayerCache cache(2);
    const RenderRect layouts[2] = {{0, 0, 320, 180}, {-20, 10, 300, 190}};
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            TestImage layered(320, 180, t % 2 == 0 ? kPixelDepth8 : kPixelDepthFloat);
            TestImage whole(320, 180, t % 2 == 0 ? kPixelDepth8 : kPixelDepthFloat);
            for (int frame = 0; frame < 24; ++frame) {
                const RenderRect& layout = layouts[(frame / 5 + t) % 2];
                const GaugeSample sample = moving_sample(10.0 * t + frame);
                render_gauges(layered.target(), layered.bounds(), layout, sample, items.data(),
                              items.size(), nullptr, nullptr, &cache);
                render_gauges(whole.target(), whole.bounds(), layout, sample, items.data(),
                              items.size(), nullptr, nullptr);
                mismatches[static_cast<std::size_t>(t)] += layered.bytes() != whole.bytes();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int count : mismatches) {
        EXPECT_EQ(count, 0);
    }
}

// One frame laid out once and drawn in bands on four threads at once, frame after frame, with a
// layout change in between.
TEST(RenderThreads, BandsOfALayeredFrameDrawnAtOnce) {
    const std::vector<GaugeRenderItem> items = all_kinds();
    GaugeLayerCache cache;
    TestImage banded(480, 270);
    TestImage whole(480, 270);
    const RenderRect layouts[2] = {{0, 0, 480, 270}, {0, 0, 400, 270}};
    for (int frame = 0; frame < 8; ++frame) {
        const RenderRect& layout = layouts[frame / 4];
        const GaugeSample sample = moving_sample(30.0 + frame);
        GaugeFrame prepared;
        ASSERT_EQ(prepared.prepare(&cache, kPixelDepth8, banded.bounds(), layout, sample,
                                   items.data(), items.size()),
                  kRenderOk);
        std::vector<std::thread> bands;
        std::vector<RenderStatus> statuses(4, kRenderAborted);
        for (int band = 0; band < 4; ++band) {
            bands.emplace_back([&, band] {
                const RenderRect rows{0, 270 * band / 4, 480, 270 * (band + 1) / 4};
                statuses[static_cast<std::size_t>(band)] =
                    prepared.draw(banded.target(), rows, nullptr, nullptr);
            });
        }
        for (std::thread& thread : bands) {
            thread.join();
        }
        prepared.finish();
        for (RenderStatus status : statuses) {
            EXPECT_EQ(status, kRenderOk);
        }
        ASSERT_EQ(render_gauges(whole.target(), whole.bounds(), layout, sample, items.data(),
                                items.size(), nullptr, nullptr),
                  kRenderOk);
        EXPECT_EQ(banded.bytes(), whole.bytes()) << frame;
    }
}

} // namespace
} // namespace vtc
