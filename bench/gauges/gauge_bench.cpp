// 3840 x 2160 frames of each gauge kind that has an effect, in 8-bit and float, by its gauge effect
// and by the overlay with that gauge alone (the catalogue's row of the kind on, every other row
// off), in steady state as a host plays a clip: the development host offers one render thread,
// the instance is kept from frame to frame, frames follow one another at 25 frames per
// second from ten minutes into the sample run, and a few frames fill the text and layer caches
// before the clock starts. Compare each gauge row with the overlay row of the same kind and depth.
//   BM_GaugeFrame/kind/float/overlay: kind the index in the plug-in's order of the gauge effects.
// Run with --benchmark_repetitions=5 (or more) on a quiet machine and compare the "min" rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlay/params/gauge_catalogue.h"
#include "render/records/gauge_kinds.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

enum Effect { kGaugeEffect = 0, kOverlay = 1 };

constexpr double kTenMinutes = 600.0 * 25.0;
constexpr int kWarmUpFrames = 10;

std::string sample_activity() {
    return (vtc::test::source_dir() / "tests/data/fit/run_1h.fit").string();
}

HostOptions one_thread() {
    HostOptions options;
    options.cpu_count = 1;
    return options;
}

// One run's host, bundle and instance, unloaded before the process ends.
struct Fixture {
    Fixture(vtc::GaugeKind kind, Effect effect)
        : host(one_thread()), binary(host, VTC_VELOTRACE_BUNDLE) {
        InstanceOptions options;
        options.project_size = {3840, 2160};
        options.saved_values.push_back({"data.fit_path", std::nullopt, sample_activity()});
        Plugin* plugin = &binary.plugin(0);
        if (effect == kGaugeEffect) {
            plugin = binary.find(
                "com.vantomel.Velotrace." +
                std::string(vtc::kGaugeKinds[static_cast<std::size_t>(kind)].effect_suffix));
        } else {
            options.saved_values.push_back({"layout.auto_gauge_selection", std::nullopt, "false"});
            for (const auto& row : vtc::kGaugeCatalogue) {
                options.saved_values.push_back({vtc::gauge_param_name(row, "enabled"), std::nullopt,
                                                row.kind == kind ? "true" : "false"});
            }
        }
        if (plugin != nullptr) {
            instance = plugin->create_instance(options);
        }
    }

    Host host;
    Binary binary;
    std::unique_ptr<Instance> instance;
    double frame = 0.0;
};

void BM_GaugeFrame(benchmark::State& state) {
    const auto kind = vtc::kGaugeEffectOrder[static_cast<std::size_t>(state.range(0))];
    const bool is_float = state.range(1) != 0;
    const auto effect = static_cast<Effect>(state.range(2));
    static vtc::test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    Fixture f(kind, effect);
    if (!f.instance) {
        state.SkipWithError("the effect refused the instance");
        return;
    }
    RenderRequest request;
    request.depth = is_float ? "OfxBitDepthFloat" : "OfxBitDepthByte";
    const auto render = [&] {
        request.time = kTenMinutes + f.frame;
        f.frame = f.frame < 25.0 * 60.0 ? f.frame + 1.0 : 0.0;
        return f.instance->render(request);
    };
    for (int i = 0; i < kWarmUpFrames; ++i) {
        if (render().status != kOfxStatOK) {
            state.SkipWithError("render failed");
            return;
        }
    }
    for (auto _ : state) {
        RenderResult result = render();
        if (result.status != kOfxStatOK) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(result.image->data());
    }
    state.SetLabel(std::string(vtc::kGaugeKinds[static_cast<std::size_t>(kind)].effect_suffix) +
                   (is_float ? " float " : " 8-bit ") +
                   (effect == kGaugeEffect ? "gauge" : "overlay"));
}

BENCHMARK(BM_GaugeFrame)
    ->ArgNames({"kind", "float", "overlay"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 23, 1), {0, 1}, {kGaugeEffect, kOverlay}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    // A 4K frame mostly writes memory: with repetitions, the fastest run is the one least
    // disturbed by other processes' use of the memory bus.
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });

} // namespace
