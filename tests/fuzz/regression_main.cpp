// Runs one fuzz target's entry point over every file of its seed folder, so that each target's
// decoder meets its seeds (and every past crash kept there) in the test command:
// vtc_fuzz_regression <target> <folder>. Fails when the target is unknown or the folder holds
// no seed; a seed that trips a sanitizer or a check ends the process.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#define VTC_FUZZ_ENTRY(name) extern "C" int vtc_fuzz_##name(const std::uint8_t*, std::size_t);
#include "fuzz_entries.inc"
#undef VTC_FUZZ_ENTRY

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    std::string_view name;
    Entry entry;
};

constexpr Target kTargets[] = {
#define VTC_FUZZ_ENTRY(name) {#name, &vtc_fuzz_##name},
#include "fuzz_entries.inc"
#undef VTC_FUZZ_ENTRY
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vtc_fuzz_regression <target> <seed folder>\n");
        return 2;
    }
    const auto* target = std::find_if(std::begin(kTargets), std::end(kTargets),
                                      [&](const Target& t) { return t.name == argv[1]; });
    if (target == std::end(kTargets)) {
        std::fprintf(stderr, "unknown fuzz target %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> seeds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2], error)) {
        if (entry.is_regular_file()) {
            seeds.push_back(entry.path());
        }
    }
    if (error || seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[2]);
        return 1;
    }
    std::sort(seeds.begin(), seeds.end());
    for (const auto& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "cannot read %s\n", seed.c_str());
            return 1;
        }
        // Copied to a buffer of exactly its size, so that a read past the end is caught.
        const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        static const std::uint8_t nothing = 0;
        target->entry(input.empty() ? &nothing : input.data(), input.size());
    }
    std::printf("%s: %zu seeds\n", argv[1], seeds.size());
    return 0;
}
