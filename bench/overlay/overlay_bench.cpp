// One 3840 x 2160 float frame of the overlay, rendered through the development host with 1 and
// 8 threads: a cleared frame (the activity's window does not reach it), the default gauges of the
// sample activity, and all 26 gauges. Compare the gauge rows with the cleared row of the same
// thread count, and each 8-thread row with its 1-thread row.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "overlay/params/gauge_catalogue.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

enum Scene { kCleared = 0, kDefaultGauges = 1, kAllGauges = 2 };

void BM_OverlayFrame(benchmark::State& state) {
    static vtc::test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    const auto scene = static_cast<Scene>(state.range(0));
    HostOptions host_options;
    host_options.cpu_count = static_cast<unsigned int>(state.range(1));
    Host host(host_options);
    Binary binary(host, VTC_VELOTRACE_BUNDLE);

    InstanceOptions options;
    options.project_size = {3840, 2160};
    options.saved_values.push_back(
        {"data.fit_path", std::nullopt,
         (vtc::test::source_dir() / "tests/data/fit/run_1h.fit").string()});
    if (scene == kAllGauges) {
        options.saved_values.push_back({"layout.auto_gauge_selection", std::nullopt, "false"});
        for (const auto& row : vtc::kGaugeCatalogue) {
            options.saved_values.push_back(
                {vtc::gauge_param_name(row, "enabled"), std::nullopt, "true"});
        }
    }
    OfxStatus status = kOfxStatOK;
    auto instance = binary.plugin(0).create_instance(options, &status);
    if (!instance) {
        state.SkipWithError("the overlay refused the instance");
        return;
    }
    RenderRequest request;
    request.depth = "OfxBitDepthFloat";
    // 10 minutes into the run at 25 fps; the cleared frame lies after the activity's end.
    request.time = scene == kCleared ? 4000.0 * 25.0 : 600.0 * 25.0;
    for (auto _ : state) {
        RenderResult result = instance->render(request);
        if (result.status != kOfxStatOK) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(result.image->data());
    }
    state.counters["threads"] = static_cast<double>(host.last_multithread_count());
}

BENCHMARK(BM_OverlayFrame)
    ->ArgNames({"scene", "cpus"})
    ->ArgsProduct({{kCleared, kDefaultGauges, kAllGauges}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace
