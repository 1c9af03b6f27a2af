#pragma once

// The software drawing layer under every gauge: a canvas over one render target with its clip
// and the host's abort query, the one blend formula, aliased shapes and 8-bit coverage masks
// whose memory comes from a per-thread pool of scratch buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/records/gauge_records.h"

namespace vtc {

// Non-finite -> 0, then clamped to 0..1.
float clamp01(float value) noexcept;

bool rect_empty(const RenderRect& rect) noexcept;
RenderRect rect_intersect(const RenderRect& a, const RenderRect& b) noexcept;
// An empty rectangle takes the other one whole.
RenderRect rect_union(const RenderRect& a, const RenderRect& b) noexcept;

// lroundf(clamp(offset, -limit, limit) * scale); a non-finite offset counts as 0.
std::int32_t scaled_offset(float offset, float limit, float scale) noexcept;
inline std::int32_t element_offset_px(float offset, float scale) noexcept {
    return scaled_offset(offset, 2000.0f, scale);
}

// 1 for 8-bit, 4 for float, 0 for anything else.
std::int32_t bytes_per_channel(std::int32_t depth) noexcept;

// Blends one pixel in place (source-over with a premultiplied source).
void blend_pixel(void* pixel, std::int32_t depth, const Rgba& color, float opacity,
                 float coverage) noexcept;

class Canvas {
public:
    // No validation: the entry points check the target first.
    Canvas(const RenderTarget& target, const RenderRect& window, AbortCallback abort,
           void* effect) noexcept;

    // One poll per pixel row; the host is asked at the first poll and every 256th after.
    bool should_abort() noexcept;
    bool aborted() const noexcept { return aborted_; }

    RenderRect clip(const RenderRect& rect) const noexcept;
    const RenderRect& clip_rect() const noexcept { return clip_; }
    // Draws over another part of the target from here on; the abort state carries over.
    void set_clip(const RenderRect& window) noexcept {
        clip_ = rect_intersect(window, target_.bounds);
    }

    // Each clips `rect` in place. False only when aborted.
    bool clear(RenderRect& rect) noexcept;
    bool fill_rect(RenderRect rect, const Rgba& color, float opacity) noexcept;
    bool blit_mask(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                   const std::uint8_t* mask, std::int64_t mask_stride, const Rgba& color,
                   float opacity) noexcept;
    bool fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, const Rgba& color,
                     float opacity) noexcept;
    bool fill_rounded_rect(const RenderRect& rect, std::int32_t radius, const Rgba& color,
                           float opacity) noexcept;
    // Fills, for each column x + i (i < count), the rows tops[i]..bottom-1: an area under a
    // curve, walked row by row so that each pixel row is touched once.
    bool fill_under(std::int32_t x, const std::int32_t* tops, std::int32_t count,
                    std::int32_t bottom, const Rgba& color, float opacity) noexcept;
    bool fill_triangle(double ax, double ay, double bx, double by, double cx, double cy,
                       const Rgba& color, float opacity) noexcept;

private:
    struct SpanSource;
    // What each 8-bit destination value becomes under one constant source, built when a fill
    // first meets a pixel that is not cleared and kept while the source stays the same.
    struct BlendTable {
        bool valid = false;
        float f = 0.0f;
        float source[3] = {0.0f, 0.0f, 0.0f};
        std::uint8_t channel[4][256] = {};
    };
    const BlendTable& table_for(const SpanSource& source) noexcept;
    void blend_full_u8(std::uint8_t* pixel, const SpanSource& source,
                       const BlendTable*& table) noexcept;
    std::uint8_t* pixel_address(std::int32_t x, std::int32_t y) const noexcept;
    void fill_span(const SpanSource& source, std::int32_t y, std::int32_t x1,
                   std::int32_t x2) noexcept;
    bool fill_rows(const SpanSource& source, RenderRect rect) noexcept;

    const RenderTarget& target_;
    RenderRect clip_;
    AbortCallback abort_;
    void* effect_;
    std::int32_t poll_countdown_ = 0;
    bool aborted_ = false;
    std::int32_t bytes_per_pixel_;
    std::uint8_t* pixel_base_;
    BlendTable table_;
};

// A handle to one buffer of the calling thread's scratch pool. Released in reverse order of
// acquisition.
struct ScratchBuffer {
    std::int64_t slot = -1;
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    bool held = false;
    bool ok = true;
};

// Zero-filled bytes from the calling thread's pool; ok is false when allocation failed.
ScratchBuffer acquire_scratch(std::uint64_t size) noexcept;
void release_scratch(ScratchBuffer& buffer) noexcept;
// Slots of the calling thread's pool currently handed out.
std::int64_t scratch_in_use() noexcept;

// An 8-bit coverage image over a rectangle of the canvas, built before it is composited once.
class CoverageMask {
public:
    explicit CoverageMask(const RenderRect& bounds) noexcept;
    ~CoverageMask();
    CoverageMask(const CoverageMask&) = delete;
    CoverageMask& operator=(const CoverageMask&) = delete;

    bool ok() const noexcept { return buffer_.ok; }
    const RenderRect& bounds() const noexcept { return bounds_; }
    const RenderRect& dirty() const noexcept { return dirty_; }
    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }
    const std::uint8_t* bytes() const noexcept { return buffer_.data; }

    // A thick segment with round caps; bytes are set to 255, never accumulated.
    bool add_capsule(Canvas& canvas, double ax, double ay, double bx, double by,
                     double line_width) noexcept;
    bool composite(Canvas& canvas, const Rgba& color, float opacity) const noexcept;
    // Clears every byte that `other` covers; false (nothing changed) when the geometry differs.
    bool subtract(const CoverageMask& other) noexcept;

private:
    RenderRect bounds_;
    std::int32_t width_;
    std::int32_t height_;
    ScratchBuffer buffer_;
    RenderRect dirty_;
};

} // namespace vtc
