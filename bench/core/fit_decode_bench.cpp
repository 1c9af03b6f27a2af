/*
 * Times fit::decode alone on the generated day-long run. The file is built once, outside the timed
 * loop, and the benchmark reports bytes and decoded records per second.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/core/day_long_run.h"
#include "core/fit/decode.h"

// The same day-long run the session benchmarks load, decoded alone.
namespace {

void decode_day_long_activity(benchmark::State& state) {
    const std::vector<std::uint8_t> file = vtc::bench::day_long_run();
    const vtc::fit::DecodeLimits limits;
    std::size_t records = 0;
    for (auto _ : state) {
        const vtc::fit::Activity activity =
            vtc::fit::decode(limits, vtc::fit::ByteSpan{file.data(), file.size()});
        // Every iteration decodes the same bytes, so the last iteration's count stands for all of
        // them.
        records = activity.records.size();
        benchmark::DoNotOptimize(activity.records.data());
    }
    // The counts are totals over all iterations, which the library turns into rates.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["records"] = static_cast<double>(records);
}

BENCHMARK(decode_day_long_activity)->Unit(benchmark::kMillisecond);

} // namespace
