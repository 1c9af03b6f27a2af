// Several host threads render one instance at once while the main thread edits it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

// Four renderer threads each draw twelve frames from one instance while the main thread keeps
// editing it, and every pixel checked must still match the animated "blue" value and the x ramp.
// "blue" is keyed 0 at time 0 and 1 at time 100, so a render at time t expects blue t/100. Frames
// alternate between float and byte depth, and odd threads use negative row bytes. After joining,
// the test requires no failed render or pixel and no image left unreleased by the host.
TEST(OfxConcurrency, RendersRunConcurrentlyWithEdits) {
    HostOptions options;
    options.cpu_count = 4;
    Host host(options);
    Binary binary(host, VTC_TEST_BUNDLE);
    Plugin& plugin = *binary.find("org.velotrace.test.Everything");
    InstanceOptions size;
    size.project_size = {256, 128};
    OfxStatus status = kOfxStatFailed;
    auto instance = plugin.create_instance(size, &status);
    ASSERT_EQ(status, kOfxStatOK);
    ASSERT_EQ(instance->set_value("blue", 0.0, 0.0), kOfxStatOK);
    // Times used below reach at most 11 * 8 + 3 = 91, so every render falls between these two keys
    // and interpolates linearly.
    ASSERT_EQ(instance->set_value("blue", 1.0, 100.0), kOfxStatOK);

    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> renderers;
    for (int t = 0; t < 4; ++t) {
        renderers.emplace_back([&, t] {
            for (int frame = 0; frame < 12; ++frame) {
                RenderRequest r;
                // Each thread gets its own times, for example thread 2 renders at 2, 10, 18 and so
                // on up to 90.
                r.time = frame * 8 + t;
                r.depth = (frame + t) % 2 == 0 ? kOfxBitDepthFloat : kOfxBitDepthByte;
                r.negative_row_bytes = t % 2 == 1;
                const RenderResult result = instance->render(r);
                if (result.status != kOfxStatOK) {
                    // A failed render is counted and skipped, since it has no image to inspect.
                    ++failures;
                    continue;
                }
                const float expected = static_cast<float>(r.time / 100.0);
                // A byte channel is rounded to the nearest 1/255, so it can be off by up to half a
                // step, about 0.002, which the 0.003 tolerance allows. Float channels must match
                // almost exactly.
                const float tolerance = r.depth == kOfxBitDepthByte ? 0.003f : 1e-5f;
                for (auto [x, y] : {std::pair{0, 0}, {255, 127}, {100, 64}}) {
                    const auto p = result.image->pixel(x, y);
                    // Channel 2 is blue and channel 0 is x / 255. At x = 255 the red channel is 1.
                    if (std::abs(p[2] - expected) > tolerance ||
                        std::abs(p[0] - static_cast<float>(x) / 255.0f) > tolerance)
                        ++failures;
                }
            }
            // The main loop polls this counter to know when every renderer is done.
            ++finished;
        });
    }
    // The main thread edits the instance (runtime secret and enabled flags, plug-in edits,
    // a colour the renders read) while the renders run.
    for (int edit = 0; finished.load() < 4 || edit < 20; ++edit) {
        // The loop runs at least 20 times and keeps going until all four renderers have finished,
        // so edits overlap the whole render period.
        EXPECT_EQ(instance->set_value_text("toggle", edit % 2 == 0 ? "on" : "off"), kOfxStatOK);
        EXPECT_EQ(instance->set_value_text("count", std::to_string(edit % 10)), kOfxStatOK);
        // Only the alpha of "colour" reaches the pixels, and both values keep alpha at 1. This
        // edit therefore cannot change what the renderers check.
        EXPECT_EQ(instance->set_value_text("colour", edit % 2 == 0 ? "1,1,1,1" : "0,0,0,1"),
                  kOfxStatOK);
    }
    // All threads are joined before the counters are read and before the instance and host go out
    // of scope.
    for (auto& t : renderers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Every image fetched during the concurrent renders must have been released.
    EXPECT_EQ(host.outstanding_images(), 0);
}

} // namespace
