/*
 * Allocates a pixel buffer sized from a rectangle and a depth and points a RenderTarget at it, so
 * a renderer can draw into the target and the test can read pixels back. Every byte starts as
 * 0xAB, so pixels the renderer never touched stand out. Reads use the rectangle's own coordinates
 * and the row length the buffer was allocated with.
 */
#pragma once

// An owned pixel buffer with a RenderTarget over it, for the renderer tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/records/gauge_records.h"

namespace vtc::test {

class TestImage {
public:
    // Float targets use four 4-byte floats per pixel and 8-bit targets use four bytes. For
    // example, bounds {10, 20, 30, 40} at 8 bits give 20 × 20 × 4 = 1600 bytes.
    TestImage(RenderRect bounds, std::int32_t depth)
        : bytes_per_pixel_(depth == kPixelDepthFloat ? 16 : 4),
          bytes_(static_cast<std::size_t>(bounds.x2 - bounds.x1) *
                     static_cast<std::size_t>(bounds.y2 - bounds.y1) *
                     static_cast<std::size_t>(bytes_per_pixel_),
                 0xAB) {
        target_.pixels = bytes_.data();
        // The stride starts as the packed row length. A test may change target_.row_stride later,
        // but address keeps using row_bytes_.
        row_bytes_ = static_cast<std::int64_t>(bounds.x2 - bounds.x1) * bytes_per_pixel_;
        target_.row_stride = row_bytes_;
        target_.bounds = bounds;
        target_.depth = depth;
    }
    TestImage(std::int32_t width, std::int32_t height, std::int32_t depth = kPixelDepth8)
        : TestImage(RenderRect{0, 0, width, height}, depth) {}

    RenderTarget& target() { return target_; }
    const RenderRect& bounds() const { return target_.bounds; }
    std::int32_t width() const { return target_.bounds.x2 - target_.bounds.x1; }
    std::int32_t height() const { return target_.bounds.y2 - target_.bounds.y1; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

    // 8-bit channels of the pixel at column x, memory row y - y1 (rows as allocated, whatever
    // the target's stride says).
    std::array<int, 4> u8(std::int32_t x, std::int32_t y) const {
        const std::uint8_t* p = address(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    std::array<float, 4> f32(std::int32_t x, std::int32_t y) const {
        std::array<float, 4> value{};
        // Copies the pixel's 16 bytes into four floats instead of reading floats through the byte
        // pointer.
        std::memcpy(value.data(), address(x, y), sizeof value);
        return value;
    }
    // Alpha as 0..1 for either depth.
    float alpha(std::int32_t x, std::int32_t y) const {
        return target_.depth == kPixelDepthFloat ? f32(x, y)[3]
                                                 : static_cast<float>(u8(x, y)[3]) / 255.0f;
    }

private:
    // Offsets are relative to the bounds origin. With bounds {10, 20, 30, 40} at 8 bits,
    // row_bytes_ is 80 and pixel (12, 21) sits at 1 × 80 + 2 × 4 = 88. Coordinates are not
    // range-checked.
    const std::uint8_t* address(std::int32_t x, std::int32_t y) const {
        return bytes_.data() +
               static_cast<std::size_t>(y - target_.bounds.y1) *
                   static_cast<std::size_t>(row_bytes_) +
               static_cast<std::size_t>(x - target_.bounds.x1) *
                   static_cast<std::size_t>(bytes_per_pixel_);
    }

    // Declared before bytes_ so it is initialised first, because the constructor's buffer size
    // reads it.
    std::int32_t bytes_per_pixel_;
    std::int64_t row_bytes_ = 0;
    std::vector<std::uint8_t> bytes_;
    RenderTarget target_;
};

} // namespace vtc::test
