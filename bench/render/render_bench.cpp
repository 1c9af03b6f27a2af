// 3840 x 2160 frames with all 26 gauge kinds at the overlay's default places, in its draw order,
// against clearing the same frame (the floor every render pays). Warm caches, one thread.
//   all_gauges: one frame drawn whole, again and again.
//   all_gauges_layered: the frames of a video at 25 frames per second, one after another,
//     through cached layers.
//   all_gauges_layered_unchanged: one frame again and again through layers: what writing a frame
//     out of its layer costs.
//   all_gauges_layered_scrubbing: frames 0 to 60 seconds apart in random order, through layers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "render/frame/render.h"

namespace {

using namespace vtc;

constexpr std::int32_t kWidth = 3840;
constexpr std::int32_t kHeight = 2160;

struct Frame {
    std::vector<std::uint8_t> bytes;
    RenderTarget target;

    explicit Frame(std::int32_t depth) {
        const std::int64_t bpp = depth == kPixelDepthFloat ? 16 : 4;
        bytes.assign(static_cast<std::size_t>(kWidth * bpp * kHeight), 0);
        target.pixels = bytes.data();
        target.row_stride = kWidth * bpp;
        target.bounds = {0, 0, kWidth, kHeight};
        target.depth = depth;
    }
};

struct DefaultPlace {
    std::int32_t kind;
    double x;
    double y;
    float scale;
};

// The overlay's catalogue defaults, in its draw order.
constexpr DefaultPlace kDefaultPlaces[] = {
    {kGaugeRoute, 0.114718, 0.200587, 1.337f},
    {kGaugeTopProgress, 0.502, 0.055, 1.402f},
    {kGaugeAltitude, 0.5, 0.82, 0.65f},
    {kGaugePace, 0.073, 0.667, 1.0f},
    {kGaugeSpeed, 0.073, 0.667, 1.0f},
    {kGaugeHeartRate, 0.073, 0.75, 1.0f},
    {kGaugeCadence, 0.073, 0.834, 1.0f},
    {kGaugePower, 0.908, 0.775, 1.0f},
    {kGaugeStrideLength, 0.25, 0.1, 1.0f},
    {kGaugeVerticalOscillation, 0.25, 0.18, 1.0f},
    {kGaugeGroundContactTime, 0.25, 0.34, 1.0f},
    {kGaugeGroundContactTimePercent, 0.25, 0.5, 1.0f},
    {kGaugeGroundContactTimeBalance, 0.25, 0.66, 1.0f},
    {kGaugeVerticalRatio, 0.25, 0.82, 1.0f},
    {kGaugeRespirationRate, 0.75, 0.18, 1.0f},
    {kGaugeStepSpeedLoss, 0.75, 0.34, 1.0f},
    {kGaugeFormPower, 0.75, 0.5, 1.0f},
    {kGaugeAirPower, 0.75, 0.66, 1.0f},
    {kGaugeLegSpringStiffness, 0.75, 0.82, 1.0f},
    {kGaugeDistance, 0.073, 0.75, 1.0f},
    {kGaugeCalories, 0.073, 0.917, 1.0f},
    {kGaugeActivityTime, 0.866, 0.84, 1.0f},
    {kGaugeClockTime, 0.866, 0.913, 1.298f},
    {kGaugeWeather, 0.908, 0.775, 1.0f},
    {kGaugeTimeDate, 0.866, 0.913, 1.298f},
    {kGaugeFootpodPower, 0.908, 0.67, 1.0f},
};

struct Scene {
    std::vector<RouteViewPoint> route;
    std::vector<AltitudeViewPoint> profile;
    std::vector<GaugeRenderItem> items;
    GaugeSample sample;

    Scene() {
        // The largest prepared tracks a session hands over.
        for (int i = 0; i < 4096; ++i) {
            const double a = i * 6.283185307179586 / 4095.0;
            route.push_back({0.5 + 0.5 * std::sin(a), 0.5 + 0.3 * std::sin(2.0 * a), i * 1.0});
            profile.push_back(
                {i * 5.0, 200.0 + 80.0 * std::sin(i / 300.0) + 10.0 * std::sin(i / 17.0)});
        }
        for (const DefaultPlace& place : kDefaultPlaces) {
            GaugeRenderItem& item = items.emplace_back();
            item.kind = place.kind;
            item.placement = {place.x, place.y, place.scale};
            // The overlay draws its plain value gauges in the compact layout.
            item.style.compact_layout =
                place.kind <= kGaugeCalories || place.kind == kGaugeDistance ||
                place.kind == kGaugeHeartRate || place.kind == kGaugeFootpodPower;
            item.route = {route.data(), route.size(), 1.0, 0.6};
            item.altitude = {profile.data(), profile.size(), 120.0, 290.0, 20475.0};
        }
        sample = sample_at(0.0);
    }

    // The telemetry `t` seconds into the stretch the benchmark plays.
    static GaugeSample sample_at(double t) {
        GaugeSample sample;
        sample.field_bits = ~0ull & ~sample_bits::kCyclingCadence;
        sample.window_elapsed = 2345.0 + t;
        sample.window_length = 4096.0;
        sample.speed = 3.2 + 0.3 * std::sin(t / 7.0);
        sample.distance = 11000.0 + 3.2 * t;
        sample.total_distance = 20475.0;
        sample.altitude = 241.0 + 4.0 * std::sin(t / 30.0);
        sample.heart_rate = 148 + static_cast<std::int32_t>(5.0 * std::sin(t / 11.0));
        sample.step_cadence = 172 + static_cast<std::int32_t>(3.0 * std::sin(t / 5.0));
        sample.power = 265 + static_cast<std::int32_t>(20.0 * std::sin(t / 3.0));
        sample.calories = 388.4 + 0.015 * t;
        sample.clock_time = 1700000000.0 + t;
        sample.temperature = 12;
        sample.humidity = 80;
        sample.vertical_oscillation = 8.1 + 0.2 * std::sin(t / 2.0);
        sample.ground_contact_time = 245.0 + 6.0 * std::sin(t / 2.5);
        sample.ground_contact_time_percent = 33.0 + std::sin(t / 4.0);
        sample.ground_contact_balance = 50.1 + 0.4 * std::sin(t / 6.0);
        sample.vertical_ratio = 7.4 + 0.2 * std::sin(t / 3.5);
        sample.respiration_rate = 38.0 + 2.0 * std::sin(t / 9.0);
        sample.step_speed_loss = 4.0 + 0.5 * std::sin(t / 2.2);
        sample.form_power = 61 + static_cast<std::int32_t>(3.0 * std::sin(t / 4.0));
        sample.air_power = 2;
        sample.leg_spring_stiffness = 11.2 + 0.3 * std::sin(t / 5.5);
        sample.stride_length = 1.12 + 0.03 * std::sin(t / 3.0);
        sample.footpod_power = 270 + static_cast<std::int32_t>(15.0 * std::sin(t / 3.3));
        return sample;
    }
};

void clear_frame(benchmark::State& state) {
    Frame frame(static_cast<std::int32_t>(state.range(0)));
    const GaugeSample sample;
    for (auto _ : state) {
        RenderStatus status = render_gauges(frame.target, frame.target.bounds, frame.target.bounds,
                                            sample, nullptr, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
}

void all_gauges(benchmark::State& state) {
    Frame frame(static_cast<std::int32_t>(state.range(0)));
    const Scene scene;
    const auto render = [&] {
        return render_gauges(frame.target, frame.target.bounds, frame.target.bounds, scene.sample,
                             scene.items.data(), scene.items.size(), nullptr, nullptr);
    };
    if (render() != kRenderOk) { // warms the text cache and the scratch buffers
        state.SkipWithError("render failed");
        return;
    }
    for (auto _ : state) {
        RenderStatus status = render();
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
}

// Frames of the stretch through one cache of layers; next_time gives each frame's time.
template <class NextTime>
void layered_frames(benchmark::State& state, NextTime next_time) {
    Frame frame(static_cast<std::int32_t>(state.range(0)));
    const Scene scene;
    GaugeLayerCache cache;
    const auto render = [&](double t) {
        const GaugeSample sample = Scene::sample_at(t);
        return render_gauges(frame.target, frame.target.bounds, frame.target.bounds, sample,
                             scene.items.data(), scene.items.size(), nullptr, nullptr, &cache);
    };
    // Warms the text cache with a minute of values and the layer with the first frame.
    for (double t = 0.0; t < 60.0; t += 1.0) {
        if (render(t) != kRenderOk) {
            state.SkipWithError("render failed");
            return;
        }
    }
    for (auto _ : state) {
        RenderStatus status = render(next_time());
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
}

void all_gauges_layered(benchmark::State& state) {
    double t = 0.0;
    layered_frames(state, [&t] { return t = std::fmod(t + 0.04, 60.0); });
}

void all_gauges_layered_unchanged(benchmark::State& state) {
    layered_frames(state, [] { return 59.0; });
}

void all_gauges_layered_scrubbing(benchmark::State& state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> seconds(0.0, 60.0);
    layered_frames(state, [&] { return std::floor(seconds(random)); });
}

BENCHMARK(clear_frame)->Arg(kPixelDepth8)->Arg(kPixelDepthFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(all_gauges)->Arg(kPixelDepth8)->Arg(kPixelDepthFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(all_gauges_layered)
    ->Arg(kPixelDepth8)
    ->Arg(kPixelDepthFloat)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(all_gauges_layered_unchanged)
    ->Arg(kPixelDepth8)
    ->Arg(kPixelDepthFloat)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(all_gauges_layered_scrubbing)
    ->Arg(kPixelDepth8)
    ->Arg(kPixelDepthFloat)
    ->Unit(benchmark::kMillisecond);

} // namespace
