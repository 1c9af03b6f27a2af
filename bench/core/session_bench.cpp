// Loading a day-long activity through the C interface, and the per-frame sample export.
#include "bench/core/day_long_run.h"
#include "core/vtc_core.h"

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

using vtc::bench::day_long_run;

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

// The day-long run's session, or null with the benchmark marked as failed.
VTCTelemetrySession* open_day_long_session(benchmark::State& state) {
    const std::vector<uint8_t> file = day_long_run();
    VTCTelemetrySession* session =
        vtc_session_create_from_bytes_v1(file.data(), file.size(), nullptr);
    if (session == nullptr) {
        state.SkipWithError("session could not be created");
    }
    return session;
}

// Calls at random times between `from` and `to` seconds; `to` below `from` means the whole
// run and 10 s either side of it.
void sample_v6_at_random_times_between(benchmark::State& state, double from, double to) {
    VTCTelemetrySession* session = open_day_long_session(state);
    if (session == nullptr) {
        return;
    }
    if (to < from) {
        from = -10.0;
        to = vtc_session_duration_v1(session) + 10.0;
    }
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> pick(from, to);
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

void sample_v6_at_random_times(benchmark::State& state) {
    sample_v6_at_random_times_between(state, 0.0, -1.0);
}
BENCHMARK(sample_v6_at_random_times)->Unit(benchmark::kNanosecond);

// Random times within 100 s of the run: the rows stay in cache, so this is the work of a call
// without the memory's latency.
void sample_v6_at_random_times_in_cache(benchmark::State& state) {
    sample_v6_at_random_times_between(state, 1000.0, 1100.0);
}
BENCHMARK(sample_v6_at_random_times_in_cache)->Unit(benchmark::kNanosecond);

// Frames of a 30 fps video walk the timeline in order, as a render does.
void sample_v6_at_video_frames(benchmark::State& state) {
    VTCTelemetrySession* session = open_day_long_session(state);
    if (session == nullptr) {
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
