#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/render.h"
#include "render/text.h"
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

} // namespace
} // namespace vtc
