// 3840 x 2160 frames of the overlay rendered through the development host, which keeps its
// render threads and reuses its images as real hosts do. Frames follow one another as in a video
// at 25 frames per second, from ten minutes into the sample run.
//   BM_OverlayFrame/scene/cpus/depth: scene 0 a cleared frame (after the activity's end), 1 the
//     default gauges of the sample activity, 2 all 26 gauges; cpus the threads the host offers;
//     depth 0 8-bit, 1 float.
//   BM_HostOwnCost/depth: the host's part of a render (image, properties, the action call) with
//     the effect answering at once; subtract it from the rows above to get the effect's part.
//   BM_HostThreadsCopyAFrame/cpus/depth: the host's threads copying a frame of that size in bands
//     of whole rows, the memory's own limit for writing a frame.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "overlay/params/gauge_catalogue.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

enum Scene { kCleared = 0, kDefaultGauges = 1, kAllGauges = 2 };

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr double kTenMinutes = 600.0 * 25.0;

struct Overlay {
    Host host;
    Binary binary;
    std::unique_ptr<Instance> instance;

    Overlay(unsigned int cpus, Scene scene)
        : host(options(cpus)), binary(host, VTC_VELOTRACE_BUNDLE) {
        static vtc::test::TempDir settings;
        ::setenv("APPDATA", settings.path().c_str(), 1);
        InstanceOptions instance_options;
        instance_options.project_size = {kWidth, kHeight};
        instance_options.saved_values.push_back(
            {"data.fit_path", std::nullopt,
             (vtc::test::source_dir() / "tests/data/fit/run_1h.fit").string()});
        if (scene == kAllGauges) {
            instance_options.saved_values.push_back(
                {"layout.auto_gauge_selection", std::nullopt, "false"});
            for (const auto& row : vtc::kGaugeCatalogue) {
                instance_options.saved_values.push_back(
                    {vtc::gauge_param_name(row, "enabled"), std::nullopt, "true"});
            }
        }
        OfxStatus status = kOfxStatOK;
        instance = binary.plugin(0).create_instance(instance_options, &status);
    }

    static HostOptions options(unsigned int cpus) {
        HostOptions result;
        result.cpu_count = cpus;
        return result;
    }
};

const char* depth_name(std::int64_t depth) {
    return depth == 1 ? "OfxBitDepthFloat" : "OfxBitDepthByte";
}

void BM_OverlayFrame(benchmark::State& state) {
    const auto scene = static_cast<Scene>(state.range(0));
    Overlay overlay(static_cast<unsigned int>(state.range(1)), scene);
    if (!overlay.instance) {
        state.SkipWithError("the overlay refused the instance");
        return;
    }
    RenderRequest request;
    request.depth = depth_name(state.range(2));
    // The cleared frames lie after the activity's end.
    const double start = scene == kCleared ? 4000.0 * 25.0 : kTenMinutes;
    double frame = 0;
    const auto render = [&] {
        request.time = start + frame;
        frame = frame < 25.0 * 60.0 ? frame + 1.0 : 0.0;
        return overlay.instance->render(request);
    };
    if (render().status != kOfxStatOK) { // fills the text and layer caches
        state.SkipWithError("render failed");
        return;
    }
    for (auto _ : state) {
        RenderResult result = render();
        if (result.status != kOfxStatOK) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(result.image->data());
    }
    state.counters["threads"] = static_cast<double>(overlay.host.last_multithread_count());
}

void BM_HostOwnCost(benchmark::State& state) {
    Overlay overlay(8, kDefaultGauges);
    if (!overlay.instance) {
        state.SkipWithError("the overlay refused the instance");
        return;
    }
    RenderRequest request;
    request.depth = depth_name(state.range(0));
    request.time = kTenMinutes;
    // The effect returns as soon as it sees the host's abort flag.
    overlay.host.set_abort(true);
    for (auto _ : state) {
        RenderResult result = overlay.instance->render(request);
        benchmark::DoNotOptimize(result.image->data());
    }
}

void BM_HostThreadsCopyAFrame(benchmark::State& state) {
    const auto cpus = static_cast<unsigned int>(state.range(0));
    const std::size_t row_bytes = static_cast<std::size_t>(kWidth) * (state.range(1) == 1 ? 16 : 4);
    std::vector<std::uint8_t> from(row_bytes * kHeight, 1);
    std::vector<std::uint8_t> to(row_bytes * kHeight, 0);
    Host host(Overlay::options(cpus));
    const auto copy = [&](unsigned int band) {
        const std::size_t first = static_cast<std::size_t>(kHeight) * band / cpus;
        const std::size_t last = static_cast<std::size_t>(kHeight) * (band + 1) / cpus;
        for (std::size_t row = first; row < last; ++row) {
            std::memcpy(to.data() + row * row_bytes, from.data() + row * row_bytes, row_bytes);
        }
    };
    host.run_on_threads(cpus, copy); // starts the threads
    for (auto _ : state) {
        host.run_on_threads(cpus, copy);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_OverlayFrame)
    ->ArgNames({"scene", "cpus", "depth"})
    ->ArgsProduct({{kCleared, kDefaultGauges, kAllGauges}, {1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_HostOwnCost)
    ->ArgNames({"depth"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HostThreadsCopyAFrame)
    ->ArgNames({"cpus", "depth"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
