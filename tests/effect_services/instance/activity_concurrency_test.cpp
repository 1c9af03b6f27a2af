// Frames of the overlay and of a gauge effect that play on while the user edits the layout between
// them: the render threads, the instance's layers and the UI thread's parameter changes under
// ThreadSanitizer.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

std::vector<std::uint8_t> top_down(const RenderResult& r) {
    return r.status == kOfxStatOK ? r.image->to_rgba8_top_down() : std::vector<std::uint8_t>{};
}

// A clip plays on a render thread, one frame after another through the instance's layers, while
// the UI thread changes the layout between them. Afterwards a frame of the edited instance equals
// the same frame of a new instance given the final layout before its first frame.
TEST(ActivityEffectConcurrency, ALayoutChangedBetweenFramesDrawsTheNewLayout) {
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    HostOptions host_options;
    host_options.cpu_count = 4;
    Host host(host_options);
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    struct Case {
        const char* name;
        Plugin* plugin;
        std::vector<ParamAssignment> values;
        // Each step's parameter and its values in turn.
        std::vector<std::pair<std::string, std::vector<std::string>>> edits;
    };
    const std::string fit = (test::source_dir() / "tests/data/fit/run_1h.fit").string();
    const std::vector<Case> cases{
        {"overlay",
         &binary.plugin(0),
         {{"data.fit_path", std::nullopt, fit},
          {"layout.auto_gauge_selection", std::nullopt, "false"}},
         {{"gauge.pace.position", {"0.3,0.4", "0.6,0.2", "0.5,0.5"}},
          {"gauge.speed.enabled", {"true", "false", "true"}},
          {"gauge.heart_rate.value_color", {"1,0,0,1", "0,1,0,1", "0,0,1,1"}},
          {"gauge.route.scale", {"0.6", "1.4", "0.9"}}}},
        {"speed",
         binary.find("com.vantomel.Velotrace.Speed"),
         {{"data.fit_path", std::nullopt, fit}},
         {{"settings.value_position", {"20,10", "-40,30", "5,5"}},
          {"style.accent_color", {"1,0,0,1", "0,1,0,1", "0,0,1,1"}},
          {"appearance.shows_panel", {"false", "true", "false"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.plugin, nullptr);
        InstanceOptions options;
        options.project_size = {320, 180};
        options.saved_values = c.values;
        auto playing = c.plugin->create_instance(options);
        ASSERT_TRUE(playing);

        std::atomic<bool> stop{false};
        std::atomic<int> frames{0};
        std::atomic<int> failures{0};
        std::thread player([&] {
            for (double t = 15000.0; !stop.load(); t += 1.0) {
                RenderRequest request;
                request.time = t;
                request.depth = "OfxBitDepthByte";
                failures += playing->render(request).status == kOfxStatOK ? 0 : 1;
                ++frames;
            }
        });
        for (std::size_t round = 0; round < 3; ++round) {
            for (const auto& [name, values] : c.edits) {
                const int seen = frames.load();
                while (frames.load() < seen + 2) {
                    host.pump();
                    std::this_thread::yield();
                }
                EXPECT_EQ(playing->set_value_text(name, values[round]), kOfxStatOK) << name;
            }
        }
        stop = true;
        player.join();
        EXPECT_EQ(failures.load(), 0);

        // The same layout set on a new instance before its first frame.
        auto fresh = c.plugin->create_instance(options);
        ASSERT_TRUE(fresh);
        for (const auto& [name, values] : c.edits) {
            ASSERT_EQ(fresh->set_value_text(name, values.back()), kOfxStatOK) << name;
        }
        RenderRequest request;
        request.time = 16000.0;
        request.depth = "OfxBitDepthByte";
        const std::vector<std::uint8_t> edited = top_down(playing->render(request));
        EXPECT_FALSE(edited.empty());
        EXPECT_EQ(edited, top_down(fresh->render(request)));
    }
}

} // namespace
} // namespace vtc
