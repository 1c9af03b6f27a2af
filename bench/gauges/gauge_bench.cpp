// One 3840 x 2160 frame of each gauge kind that has an effect, rendered through the development
// host in 8-bit and float: by its gauge effect, and by the overlay with that gauge alone (the
// catalogue's row of the kind on, every other row off). Compare each gauge row with the overlay
// row of the same kind and depth.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "overlay/params/gauge_catalogue.h"
#include "render/gauge_kinds.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

enum Effect { kGaugeEffect = 0, kOverlay = 1 };

std::string sample_activity() {
    return (vtc::test::source_dir() / "tests/data/fit/run_1h.fit").string();
}

std::unique_ptr<Instance> make(Binary& binary, vtc::GaugeKind kind, Effect effect) {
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
    if (plugin == nullptr) {
        return nullptr;
    }
    return plugin->create_instance(options);
}

// The CPUs this process may run on, so that a pinned run (taskset) renders on one thread per
// pinned CPU instead of the machine's count.
HostOptions pinned_host() {
    HostOptions options;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        options.cpu_count = static_cast<unsigned int>(CPU_COUNT(&set));
    }
    return options;
}

void BM_GaugeFrame(benchmark::State& state) {
    static vtc::test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    // A host and a load of the bundle per benchmark, unloaded before the process ends.
    Host host(pinned_host());
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    const auto kind = vtc::kGaugeEffectOrder[static_cast<std::size_t>(state.range(0))];
    const auto effect = static_cast<Effect>(state.range(2));
    auto instance = make(binary, kind, effect);
    if (!instance) {
        state.SkipWithError("the effect refused the instance");
        return;
    }
    RenderRequest request;
    request.depth = state.range(1) == 0 ? "OfxBitDepthByte" : "OfxBitDepthFloat";
    request.time = 600.0 * 25.0; // ten minutes into the run at 25 fps
    for (auto _ : state) {
        RenderResult result = instance->render(request);
        if (result.status != kOfxStatOK) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(result.image->data());
    }
    state.SetLabel(std::string(vtc::kGaugeKinds[static_cast<std::size_t>(kind)].effect_suffix) +
                   (state.range(1) == 0 ? " 8-bit " : " float ") +
                   (effect == kGaugeEffect ? "gauge" : "overlay"));
}

BENCHMARK(BM_GaugeFrame)
    ->ArgNames({"kind", "float", "overlay"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 23, 1), {0, 1}, {kGaugeEffect, kOverlay}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);

} // namespace
