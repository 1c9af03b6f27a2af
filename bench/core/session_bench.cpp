// Loading a day-long activity through the C interface, and the per-frame sample export.
#include "core/vtc_core.h"
#include "tests/support/fit_writer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <random>
#include <vector>

namespace {

// Live and peak heap bytes, and the number of allocations, seen through operator new.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
std::atomic<long long> allocation_count{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++allocation_count;
    const long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p) {
    if (p != nullptr) {
        live_bytes -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}

namespace {

using namespace vtc::test;
using namespace vtc::test::fit_type;

constexpr int kSeconds = 86400;
constexpr uint32_t kStart = 1000000000;

// A 24-hour run at 1 Hz with every record field the core keeps, developer running-power
// fields, a pause every six hours, hourly laps with calories and one running session.
std::vector<uint8_t> day_long_run() {
    FitWriter w;
    w.define(1, 0, {{1, uint16}}).message(1, {1});
    w.developer_data_id({0, 95, {}});
    w.field_description({0, 0, uint16, "Power", {}, {}, 20, 7});
    w.field_description({0, 1, uint16, "Form Power", {}, {}, {}, {}});
    w.field_description({0, 2, sint16, "Air Power", {}, {}, {}, {}});
    w.field_description({0, 3, float32, "Leg Spring Stiffness", {}, {}, {}, {}});
    w.define(2, 21, {{253, uint32}, {0, enumeration}, {1, enumeration}});
    w.message(2, {kStart, 0, 0});
    w.define(0, 20,
             {{253, uint32},
              {0, sint32},
              {1, sint32},
              {5, uint32},
              {73, uint32},
              {78, uint32},
              {3, uint8},
              {4, uint8},
              {53, uint8},
              {7, uint16},
              {39, uint16},
              {41, uint16},
              {40, uint16},
              {84, uint16},
              {83, uint16},
              {108, uint16},
              {147, uint16},
              {85, uint16},
              {13, sint8}},
             {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 4, 0}});
    w.define(3, 19,
             {{253, uint32}, {2, uint32}, {7, uint32}, {8, uint32}, {9, uint32}, {11, uint16}});
    double distance = 0.0;
    uint32_t lap_start = kStart;
    double lap_distance = 0.0;
    for (int i = 0; i < kSeconds; ++i) {
        const uint32_t t = kStart + static_cast<uint32_t>(i);
        if (i % 21600 == 10800) {
            w.message(2, {t, 0, 1});
        }
        if (i % 21600 == 10860) {
            w.message(2, {t, 0, 0});
        }
        const double speed = 3.0 + 0.5 * std::sin(i / 300.0);
        distance += speed;
        lap_distance += speed;
        w.message(0,
                  {t, 575000000 + i * 37, 123000000 - i * 29, static_cast<uint32_t>(distance * 100),
                   static_cast<uint32_t>(speed * 1000),
                   static_cast<uint32_t>((300 + 20 * std::sin(i / 900.0) + 500) * 5), 120 + i % 60,
                   85 + i % 5, i % 128, 250 + i % 40, 850, 2450, 3200, 4950, 810, 3000 + i % 200,
                   120, 12000 + i % 500, 18},
                  {std::vector<uint8_t>{static_cast<uint8_t>(200 + i % 50), 0},
                   std::vector<uint8_t>{60, 0}, std::vector<uint8_t>{5, 0}, 9.5});
        if (i % 3600 == 3599) {
            w.message(3, {t, lap_start, 3600000, 3600000, static_cast<uint32_t>(lap_distance * 100),
                          600});
            lap_start = t;
            lap_distance = 0.0;
        }
    }
    w.message(2, {kStart + kSeconds, 0, 4});
    w.define(4, 18,
             {{253, uint32},
              {5, enumeration},
              {2, uint32},
              {7, uint32},
              {8, uint32},
              {9, uint32},
              {11, uint16}});
    w.message(4, {kStart + kSeconds, 1, kStart, 86400000, 86040000,
                  static_cast<uint32_t>(distance * 100), 14400});
    w.define(5, 34, {{253, uint32}, {5, uint32}});
    w.message(5, {kStart + kSeconds, kStart + kSeconds + 3600});
    return w.finish();
}

void create_day_long_session(benchmark::State& state) {
    const std::vector<uint8_t> file = day_long_run();
    long long peak_delta = 0;
    uint64_t samples = 0;
    for (auto _ : state) {
        const long long base = live_bytes.load();
        peak_bytes = base;
        VTCError error{};
        VTCTelemetrySession* session =
            vtc_session_create_from_bytes_v1(file.data(), file.size(), &error);
        if (session == nullptr) {
            state.SkipWithError(error.message);
            break;
        }
        peak_delta = std::max(peak_delta, peak_bytes.load() - base);
        samples = vtc_series_sample_count_v1(session);
        vtc_session_release_v1(session);
    }
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["peak_heap_MB"] = static_cast<double>(peak_delta) / 1e6;
}
BENCHMARK(create_day_long_session)->Unit(benchmark::kMillisecond)->Iterations(5);

void sample_v6_at_random_times(benchmark::State& state) {
    const std::vector<uint8_t> file = day_long_run();
    VTCTelemetrySession* session =
        vtc_session_create_from_bytes_v1(file.data(), file.size(), nullptr);
    if (session == nullptr) {
        state.SkipWithError("session could not be created");
        return;
    }
    const double duration = vtc_session_duration_v1(session);
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> pick(-10.0, duration + 10.0);
    std::vector<double> times(1 << 16);
    for (double& t : times) {
        t = pick(random);
    }
    VTCSampleV6 out{};
    size_t i = 0;
    const long long before = allocation_count.load();
    for (auto _ : state) {
        vtc_session_sample_v6(session, times[i++ & (times.size() - 1)], &out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocations"] = static_cast<double>(allocation_count.load() - before);
    vtc_session_release_v1(session);
}
BENCHMARK(sample_v6_at_random_times)->Unit(benchmark::kNanosecond);

// Frames of a 30 fps video walk the timeline in order, as a render does.
void sample_v6_at_video_frames(benchmark::State& state) {
    const std::vector<uint8_t> file = day_long_run();
    VTCTelemetrySession* session =
        vtc_session_create_from_bytes_v1(file.data(), file.size(), nullptr);
    if (session == nullptr) {
        state.SkipWithError("session could not be created");
        return;
    }
    const double duration = vtc_session_duration_v1(session);
    VTCSampleV6 out{};
    double t = 0.0;
    for (auto _ : state) {
        vtc_session_sample_v6(session, t, &out, nullptr);
        benchmark::DoNotOptimize(out);
        t = t + 1.0 / 30.0 > duration ? 0.0 : t + 1.0 / 30.0;
    }
    vtc_session_release_v1(session);
}
BENCHMARK(sample_v6_at_video_frames)->Unit(benchmark::kNanosecond);

} // namespace
