// Several host threads render one overlay instance at once, each frame split in bands over the
// host's threads, while the UI thread synchronises the instance's private data.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

// HarfBuzz publishes its lazily built tables with atomics that ThreadSanitizer cannot see in
// the uninstrumented library; only its own accesses are left out of the reports.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libharfbuzz.so\n";
}

namespace vtc {
namespace {

using namespace vtc::devhost;

TEST(OverlayConcurrency, FramesRenderedAtOnceMatchOneRenderedAlone) {
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    HostOptions host_options;
    host_options.cpu_count = 4;
    Host host(host_options);
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    InstanceOptions options;
    options.project_size = {320, 180};
    options.saved_values = {{"data.fit_path", std::nullopt,
                             (test::source_dir() / "tests/data/fit/run_1h.fit").string()}};
    auto instance = binary.plugin(0).create_instance(options);
    ASSERT_TRUE(instance);

    const std::vector<double> times{250.0, 15000.0, 45750.0};
    std::vector<std::shared_ptr<RenderedImage>> reference;
    for (double t : times) {
        RenderRequest request;
        request.time = t;
        const RenderResult r = instance->render(request);
        ASSERT_EQ(r.status, kOfxStatOK);
        reference.push_back(r.image);
    }

    std::atomic<int> mismatches{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        threads.emplace_back([&, n] {
            for (int round = 0; round < 3; ++round) {
                const std::size_t i = static_cast<std::size_t>(n + round) % times.size();
                RenderRequest request;
                request.time = times[i];
                request.depth = "OfxBitDepthFloat";
                const RenderResult r = instance->render(request);
                if (r.status != kOfxStatOK ||
                    r.image->to_rgba8_top_down() != reference[i]->to_rgba8_top_down()) {
                    ++mismatches;
                }
            }
        });
    }
    std::thread waiter([&] {
        for (auto& t : threads) {
            t.join();
        }
        done = true;
    });
    while (!done) {
        EXPECT_EQ(instance->sync_private_data(), kOfxStatOK);
    }
    waiter.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace vtc
