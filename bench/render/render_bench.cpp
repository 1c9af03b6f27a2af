// One 3840 x 2160 frame with all 26 gauge kinds at the overlay's default places, in its draw
// order, against clearing the same frame (the floor every render pays). Warm caches, one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "render/render.h"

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
        sample.field_bits = ~0ull & ~sample_bits::kCyclingCadence;
        sample.window_elapsed = 2345.0;
        sample.window_length = 4096.0;
        sample.speed = 3.2;
        sample.distance = 11000.0;
        sample.total_distance = 20475.0;
        sample.altitude = 241.0;
        sample.heart_rate = 148;
        sample.step_cadence = 172;
        sample.power = 265;
        sample.calories = 388.4;
        sample.clock_time = 1700000000.0;
        sample.temperature = 12;
        sample.humidity = 80;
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

BENCHMARK(clear_frame)->Arg(kPixelDepth8)->Arg(kPixelDepthFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(all_gauges)->Arg(kPixelDepth8)->Arg(kPixelDepthFloat)->Unit(benchmark::kMillisecond);

} // namespace
