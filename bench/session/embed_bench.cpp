// Embedding a 10 MiB FIT into project chunks and restoring it, next to the
// stages it is made of (SHA-256, LZ4 both ways, base64 both ways).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/encoding/base64.h"
#include "session/chunk_list.h"
#include "session/embedded_fit.h"
#include "tests/support/temp_dir.h"

namespace {

// 10 MiB, which is 10,485,760 bytes. Every benchmark below reports throughput against this size.
constexpr std::size_t kFitSize = 10u << 20;

// FIT-shaped records of an indoor ride: no position, values held for a few
// seconds. Real outdoor files barely compress and cannot be embedded at
// this size, as the project holds at most 3 MiB of LZ4 data.
const std::vector<std::uint8_t>& fit_bytes() {
    // Built once on first use and shared by every benchmark. The fixed seed of 1 makes the bytes
    // the same on each run.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out;
        // Each round appends a 31-byte record (1+4+8+4+2+1+1+2+8 bytes). The loop therefore
        // overshoots kFitSize by at most 30 bytes, and the 64 extra reserved bytes hold that
        // overshoot without reallocating.
        out.reserve(kFitSize + 64);
        std::mt19937 random(1);
        std::uint32_t time = 1000000000, distance = 0;
        std::uint16_t speed = 8000, power = 200;
        std::uint8_t heart_rate = 140, cadence = 85;
        auto put = [&out](std::uint64_t value, int size) {
            for (int i = 0; i < size; ++i) {
                out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        };
        for (std::uint32_t i = 0; out.size() < kFitSize; ++i) {
            ++time;
            // Values change only on every eighth record and stay in narrow ranges: heart rate 138
            // to 142, power 190 to 210, cadence 84 to 86, speed 7970 to 8030. This gives LZ4 long
            // runs to match.
            if (i % 8 == 0) {
                heart_rate = static_cast<std::uint8_t>(138 + random() % 5);
                power = static_cast<std::uint16_t>(190 + random() % 21);
                cadence = static_cast<std::uint8_t>(84 + random() % 3);
                speed = static_cast<std::uint16_t>(7970 + random() % 61);
            }
            // Integer division: a speed of 7970 adds 7, and a speed of 8000 or more adds 8.
            distance += speed / 1000;
            out.push_back(0);
            put(time, 4);
            put(0xFFFFFFFFFFFFFFFFull, 8);
            put(distance, 4);
            put(speed, 2);
            put(heart_rate, 1);
            put(cadence, 1);
            put(power, 2);
            put(0x0000800000007FFFull, 8);
        }
        // 10,485,760 is not a multiple of 31. The loop makes 338,251 records, which is 10,485,781
        // bytes, and the last 21 bytes are cut here.
        out.resize(kFitSize);
        return out;
    }();
    return bytes;
}

// dir is declared before path, so the folder exists when path is built from it. The folder and the
// file written into it last as long as the FitFile.
struct FitFile {
    vtc::test::TempDir dir;
    std::string path = (dir.path() / "indoor.fit").string();
    FitFile() {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(fit_bytes().data()),
                  static_cast<std::streamsize>(fit_bytes().size()));
    }
};

// Bytes per second are counted over the 10 MiB input for every round. This holds for base64 too,
// even though its encoded text is larger.
void set_throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFitSize));
}

void BM_EmbedFit(benchmark::State& state) {
    FitFile file;
    for (auto _ : state) {
        std::shared_ptr<vtc::EmbeddedFIT> out;
        std::string error;
        // A failure stops the benchmark with embed_fit's error text rather than timing a partial
        // result.
        if (!vtc::embed_fit(file.path, out, error, true)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(out->chunks.data());
    }
    set_throughput(state);
}
BENCHMARK(BM_EmbedFit)->Unit(benchmark::kMillisecond);

void BM_RestoreFit(benchmark::State& state) {
    FitFile file;
    std::shared_ptr<vtc::EmbeddedFIT> embedded;
    std::string error;
    if (!vtc::embed_fit(file.path, embedded, error, true)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Only the chunk strings are copied out. The embedded object is released before timing, so
    // every round restores from the chunks alone.
    const std::vector<std::string> chunks = embedded->chunks;
    state.counters["chunks"] = static_cast<double>(chunks.size());
    embedded.reset();
    for (auto _ : state) {
        std::shared_ptr<vtc::EmbeddedFIT> out; // released each round: no cache hit
        if (!vtc::restore_fit_chunks(chunks, file.path, out, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(out->bytes->data());
    }
    set_throughput(state);
}
BENCHMARK(BM_RestoreFit)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(vtc::platform::sha256(std::span(fit_bytes())));
    }
    set_throughput(state);
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

void BM_Lz4Compress(benchmark::State& state) {
    // LZ4_compressBound gives the worst-case compressed size, so the block always has room for the
    // output.
    std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(kFitSize)));
    int size = 0;
    for (auto _ : state) {
        size = LZ4_compress_default(reinterpret_cast<const char*>(fit_bytes().data()), block.data(),
                                    static_cast<int>(kFitSize), static_cast<int>(block.size()));
        benchmark::DoNotOptimize(size);
    }
    // The ratio of the input size to the output size of the last timed round.
    state.counters["ratio"] = static_cast<double>(kFitSize) / size;
    set_throughput(state);
}
BENCHMARK(BM_Lz4Compress)->Unit(benchmark::kMillisecond);

void BM_Lz4Decompress(benchmark::State& state) {
    std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(kFitSize)));
    // Compressed once before timing. Only LZ4_decompress_safe is timed, and it is bounded by the
    // 10 MiB output buffer.
    const int size =
        LZ4_compress_default(reinterpret_cast<const char*>(fit_bytes().data()), block.data(),
                             static_cast<int>(kFitSize), static_cast<int>(block.size()));
    std::vector<char> raw(kFitSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LZ4_decompress_safe(block.data(), raw.data(), size, static_cast<int>(raw.size())));
    }
    set_throughput(state);
}
BENCHMARK(BM_Lz4Decompress)->Unit(benchmark::kMillisecond);

void BM_Base64(benchmark::State& state) {
    std::vector<std::uint8_t> decoded;
    for (auto _ : state) {
        // Each round times the encode and the decode together. The text holds about four
        // characters for every three input bytes, close to 14 million.
        const std::string text = vtc::platform::base64_encode(fit_bytes());
        benchmark::DoNotOptimize(vtc::platform::base64_decode(text, kFitSize, decoded));
    }
    set_throughput(state);
}
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond);

} // namespace
