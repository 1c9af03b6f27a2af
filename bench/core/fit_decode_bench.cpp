#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/fit_decode.h"
#include "tests/support/fit_writer.h"

namespace {

using namespace vtc::test;
using namespace vtc::test::fit_type;

constexpr int seconds_per_day = 86400;

// A 24-hour run recorded at 1 Hz, with running dynamics, a developer power field and
// hourly laps, as a watch with a footpod writes it.
std::vector<std::uint8_t> day_long_activity() {
    FitWriter writer;
    const std::uint32_t start = 1000000000;
    writer.define(1, 0, {{1, uint16}, {4, uint32}}).message(1, {294, start});
    writer.define(2, 21, {{253, uint32}, {0, enumeration}, {1, enumeration}});
    writer.message(2, {start, 0, 0});
    writer.developer_data_id({0, 95, {}});
    writer.field_description({0, 0, uint16, "Power", {}, {}, 20, 7});
    writer.define(0, 20,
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
                   {83, uint16},
                   {85, uint16},
                   {13, sint8}},
                  {{0, 2, 0}});
    writer.define(
        3, 19, {{253, uint32}, {2, uint32}, {7, uint32}, {8, uint32}, {9, uint32}, {11, uint16}});
    double distance = 0.0;
    for (int i = 0; i < seconds_per_day; ++i) {
        const double speed = 3.0 + 0.5 * std::sin(i / 300.0);
        distance += speed;
        const std::vector<std::uint8_t> footpod{static_cast<std::uint8_t>(200 + i % 50), 0};
        writer.message(0,
                       {start + i, 575000000 + i * 37, 123000000 - i * 29,
                        static_cast<std::uint32_t>(distance * 100),
                        static_cast<std::uint32_t>(speed * 1000), 2500 + (i % 600), 120 + i % 60,
                        85 + i % 5, i % 128, 250 + i % 40, 850, 2450, 3200, 810, 12000 + i % 500,
                        18},
                       {footpod});
        if (i % 3600 == 3599) {
            writer.message(3, {start + i, start + i - 3599, 3600000, 3600000, 1000000, 600});
        }
    }
    writer.message(2, {start + seconds_per_day, 0, 4});
    writer.define(4, 18,
                  {{253, uint32},
                   {5, enumeration},
                   {2, uint32},
                   {7, uint32},
                   {8, uint32},
                   {9, uint32},
                   {11, uint16}});
    writer.message(4, {start + seconds_per_day, 1, start, 86400000, 86400000,
                       static_cast<std::uint32_t>(distance * 100), 14400});
    writer.define(5, 34, {{253, uint32}, {5, uint32}});
    writer.message(5, {start + seconds_per_day, start + seconds_per_day + 3600});
    return writer.finish();
}

void decode_day_long_activity(benchmark::State& state) {
    const std::vector<std::uint8_t> file = day_long_activity();
    const vtc::fit::DecodeLimits limits;
    std::size_t records = 0;
    for (auto _ : state) {
        const vtc::fit::Activity activity =
            vtc::fit::decode(limits, vtc::fit::ByteSpan{file.data(), file.size()});
        records = activity.records.size();
        benchmark::DoNotOptimize(activity.records.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["records"] = static_cast<double>(records);
}

BENCHMARK(decode_day_long_activity)->Unit(benchmark::kMillisecond);

} // namespace
