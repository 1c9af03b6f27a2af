#pragma once

// PNG files for the golden-image tests: 8-bit RGBA for 8-bit targets, 16-bit RGBA for float
// targets (each channel scaled to 0..65535).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtc::test {

struct PngImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bit_depth = 8;          // 8 or 16
    std::vector<std::uint16_t> channels; // RGBA, row-major
};

bool write_png(const std::string& path, const PngImage& image);
bool read_png(const std::string& path, PngImage& image);

// The image against the golden file at `path`, channel for channel. With
// VTC_REGENERATE_GOLDEN=1 in the environment it writes the file instead. On a difference the
// actual image goes to the test's temporary folder under the golden file's name, to look at.
::testing::AssertionResult matches_golden(const std::string& path, const PngImage& actual);

} // namespace vtc::test
