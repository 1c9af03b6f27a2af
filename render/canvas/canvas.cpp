/*
 * Rasterises into a RenderTarget of 8-bit or float RGBA pixels. Every draw uses one premultiplied
 * source-over blend: each channel becomes destination × (1 − f) + colour × f, with f as alpha ×
 * opacity × coverage. A Canvas clips each draw to its window within the target bounds. Shapes
 * break down into row spans that go through fill_rows and fill_span. Each row polls the host's
 * abort callback, rate-limited to one call per 256 polls. Constant-colour fills precompute a
 * SpanSource; 8-bit fills short-cut cleared pixels and switch to 256-entry lookup tables on long
 * spans. CoverageMask marks capsules as 0/255 bytes in a pooled per-thread buffer, composites them
 * with blit_mask and zeroes what it wrote on destruction.
 */
#include "render/canvas/canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vtc {

namespace {

// Tolerance for degenerate triangles and for pixel centres lying exactly on an edge, so rounding
// in the edge functions neither drops nor doubles boundary pixels.
constexpr double kEdgeSlack = 1e-9;
// Spans shorter than this blend pixel by pixel rather than through a 256-entry table.
constexpr std::int32_t kTableSpan = 48;

// lroundf for values in 0..2^23: the fraction of a non-negative float is exact, so this rounds
// half away from zero exactly like lroundf without a library call per channel.
inline std::uint8_t round_channel(float scaled) noexcept {
    // Example: 127.5 gives whole 127 and fraction 0.5, so 128; 127.49 gives 127. Callers pass
    // clamp_unit × 255, so the input never leaves 0..255.
    const auto whole = static_cast<std::int32_t>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return static_cast<std::uint8_t>(whole + (fraction >= 0.5f ? 1 : 0));
}

// Filled once at static initialisation, so every blend divides by 255 through the same float
// values.
struct ByteScaleTable {
    std::array<float, 256> values{};
    ByteScaleTable() noexcept {
        for (int i = 0; i < 256; ++i) {
            values[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
        }
    }
};

// byte / 255 as the blend computes it.
const ByteScaleTable kByteScale;

inline float byte_unit(std::uint8_t value) noexcept {
    return kByteScale.values[value];
}

inline float clamp_unit(float value) noexcept {
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// Colour channels add the premultiplied source to the scaled destination, clamp to 0..1, then
// round back to a byte. Example: opaque red at f 0.5 over a cleared pixel gives red 127.5 → 128
// and alpha 0.5 → 128.
inline void blend_u8(std::uint8_t* px, const float source[3], float f, float g) noexcept {
    for (int c = 0; c < 3; ++c) {
        px[c] = round_channel(clamp_unit(byte_unit(px[c]) * g + source[c]) * 255.0f);
    }
    px[3] = round_channel(clamp_unit(byte_unit(px[3]) * g + f) * 255.0f);
}

// No clamping: float targets keep values outside 0..1 as the arithmetic produces them.
inline void blend_f32(float* px, const float source[3], float f, float g) noexcept {
    px[0] = source[0] + px[0] * g;
    px[1] = source[1] + px[1] * g;
    px[2] = source[2] + px[2] * g;
    px[3] = px[3] * g + f;
}

// A stack of byte buffers of one thread, reused frame after frame: a buffer only ever grows, and
// what it grows by is zero.
class ScratchPool {
public:
    // The next slot, with at least `size` bytes; ok is false when allocation failed.
    ScratchBuffer take(std::uint64_t size) noexcept {
        // A size of zero takes no slot and returns the default handle with no data.
        ScratchBuffer handle;
        if (size == 0) {
            return handle;
        }
        try {
            // Slots are used as a stack: the next take always uses index in_use_.
            const auto slot = static_cast<std::size_t>(in_use_);
            if (slot == slots_.size()) {
                slots_.emplace_back();
            }
            std::vector<std::uint8_t>& bytes = slots_[slot];
            // Resizing keeps older bytes and zero-fills only the growth, so a reused slot may
            // still hold a previous user's data.
            if (bytes.size() < size) {
                bytes.resize(static_cast<std::size_t>(size));
            }
            handle.slot = in_use_;
            handle.data = bytes.data();
            handle.size = size;
            handle.held = true;
            ++in_use_;
        } catch (...) {
            // On a failed allocation the handle holds no slot and in_use_ is unchanged.
            handle = ScratchBuffer{};
            handle.ok = false;
        }
        return handle;
    }

    // Only decrements the counter, so buffers must come back in reverse order of taking. Returning
    // the older of two held buffers first would hand the newer one's slot out again.
    void give_back(ScratchBuffer& buffer) noexcept {
        if (buffer.held) {
            --in_use_;
            buffer.held = false;
        }
    }

    std::int64_t in_use() const noexcept { return in_use_; }

private:
    std::vector<std::vector<std::uint8_t>> slots_;
    std::int64_t in_use_ = 0;
};

// Each thread has its own pool, so scratch buffers are never shared across threads and need no
// lock.
ScratchPool& thread_pool() {
    thread_local ScratchPool pool;
    return pool;
}

// Coverage mask buffers, kept all zero while idle: a mask clears the bytes it wrote when it is
// released, so taking one never clears a whole buffer.
ScratchPool& mask_pool() {
    thread_local ScratchPool pool;
    return pool;
}

} // namespace

// NaN and both infinities become 0, so +inf gives 0 rather than 1.
float clamp01(float value) noexcept {
    if (!std::isfinite(value)) {
        return 0.0f;
    }
    return clamp_unit(value);
}

bool rect_empty(const RenderRect& rect) noexcept {
    return rect.x1 >= rect.x2 || rect.y1 >= rect.y2;
}

// The result may have x1 > x2 or y1 > y2; callers test it with rect_empty rather than relying on
// ordering.
RenderRect rect_intersect(const RenderRect& a, const RenderRect& b) noexcept {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

// An empty operand is ignored, so a union that starts from the empty rectangle accumulates just
// the rows written.
RenderRect rect_union(const RenderRect& a, const RenderRect& b) noexcept {
    if (rect_empty(a)) {
        return b;
    }
    if (rect_empty(b)) {
        return a;
    }
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// Example: offset 3.4, limit 10, scale 2 gives 6.8, rounded to 7. The ±1e9 clamp keeps lroundf
// within int32, and non-finite input or product gives 0.
std::int32_t scaled_offset(float offset, float limit, float scale) noexcept {
    if (!std::isfinite(offset)) {
        return 0;
    }
    const float scaled = std::clamp(offset, -limit, limit) * scale;
    if (!std::isfinite(scaled)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::lroundf(std::clamp(scaled, -1.0e9f, 1.0e9f)));
}

std::int32_t bytes_per_channel(std::int32_t depth) noexcept {
    if (depth == kPixelDepth8) {
        return 1;
    }
    if (depth == kPixelDepthFloat) {
        return 4;
    }
    return 0;
}

void blend_pixel(void* pixel, std::int32_t depth, const Rgba& color, float opacity,
                 float coverage) noexcept {
    // With f = 0 the pixel is only rescaled by 1; an unknown depth leaves it untouched.
    const float f = clamp01(opacity) * clamp01(color.a) * clamp01(coverage);
    const float g = 1.0f - f;
    const float source[3] = {clamp01(color.r) * f, clamp01(color.g) * f, clamp01(color.b) * f};
    if (depth == kPixelDepth8) {
        blend_u8(static_cast<std::uint8_t*>(pixel), source, f, g);
    } else if (depth == kPixelDepthFloat) {
        blend_f32(static_cast<float*>(pixel), source, f, g);
    }
}

// The premultiplied source of a constant-colour fill, hoisted out of the pixel loop.
struct Canvas::SpanSource {
    float f = 0.0f;
    float g = 1.0f;
    float source[3] = {0.0f, 0.0f, 0.0f};
    // What a cleared 8-bit pixel becomes; most fills land on cleared pixels.
    std::uint8_t from_zero[4] = {0, 0, 0, 0};

    // Rounding order matches blend_pixel with coverage 1 (colour alpha times opacity), so a fill
    // and a per-pixel blend of the same colour agree.
    SpanSource(const Rgba& color, float opacity) noexcept {
        f = clamp01(color.a) * clamp01(opacity);
        g = 1.0f - f;
        source[0] = clamp01(color.r) * f;
        source[1] = clamp01(color.g) * f;
        source[2] = clamp01(color.b) * f;
        std::uint8_t zero[4] = {0, 0, 0, 0};
        // Blending onto an all-zero pixel gives what every cleared 8-bit pixel turns into, so
        // fills can copy four bytes instead of blending.
        blend_u8(zero, source, f, g);
        std::memcpy(from_zero, zero, sizeof zero);
    }
};

// An unknown depth gives zero bytes per pixel; the clip is the window narrowed to the target
// bounds.
Canvas::Canvas(const RenderTarget& target, const RenderRect& window, AbortCallback abort,
               void* effect) noexcept
    : target_(target), clip_(rect_intersect(window, target.bounds)), abort_(abort), effect_(effect),
      bytes_per_pixel_(target.depth == kPixelDepth8 ? 4
                                                    : (target.depth == kPixelDepthFloat ? 16 : 0)),
      pixel_base_(static_cast<std::uint8_t*>(target.pixels)) {}

bool Canvas::should_abort() noexcept {
    if (abort_ == nullptr) {
        return false;
    }
    if (aborted_) {
        return true;
    }
    // The first poll calls the host at once and sets the countdown to 255. The next 255 polls only
    // decrement it, so the host is asked on polls 1, 257, 513 and so on. Once it answers true,
    // every later poll returns true without asking.
    if (poll_countdown_ < 1) {
        poll_countdown_ = 255;
        aborted_ = abort_(effect_);
        return aborted_;
    }
    --poll_countdown_;
    return false;
}

// Re-intersects with the bounds so any rectangle handed to the pixel loops lies inside the buffer.
RenderRect Canvas::clip(const RenderRect& rect) const noexcept {
    return rect_intersect(rect_intersect(rect, clip_), target_.bounds);
}

// 64-bit arithmetic from the bounds' top-left corner keeps large offsets from overflowing int32
// before the stride is applied.
std::uint8_t* Canvas::pixel_address(std::int32_t x, std::int32_t y) const noexcept {
    const std::int64_t row = static_cast<std::int64_t>(y) - target_.bounds.y1;
    const std::int64_t column = static_cast<std::int64_t>(x) - target_.bounds.x1;
    return pixel_base_ + row * target_.row_stride + column * bytes_per_pixel_;
}

// The clipped rectangle is written back to the caller. On abort the rows above the current one are
// already cleared and false is returned.
bool Canvas::clear(RenderRect& rect) noexcept {
    rect = clip(rect);
    if (rect_empty(rect)) {
        return true;
    }
    const auto span =
        static_cast<std::size_t>(static_cast<std::int64_t>(rect.x2 - rect.x1) * bytes_per_pixel_);
    for (std::int32_t y = rect.y1; y < rect.y2; ++y) {
        if (should_abort()) {
            return false;
        }
        std::memset(pixel_address(rect.x1, y), 0, span);
    }
    return true;
}

// The table is reused while f and the three source values are unchanged; g is 1 − f, so it needs
// no check of its own.
const Canvas::BlendTable& Canvas::table_for(const SpanSource& s) noexcept {
    if (table_.valid && table_.f == s.f && table_.source[0] == s.source[0] &&
        table_.source[1] == s.source[1] && table_.source[2] == s.source[2]) {
        return table_;
    }
    // Channels blend independently, so a pixel with all four bytes equal to d gives every
    // channel's result for destination value d in one blend.
    for (int d = 0; d < 256; ++d) {
        std::uint8_t px[4] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d),
                              static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d)};
        blend_u8(px, s.source, s.f, s.g);
        for (int c = 0; c < 4; ++c) {
            table_.channel[c][d] = px[c];
        }
    }
    table_.valid = true;
    table_.f = s.f;
    std::memcpy(table_.source, s.source, sizeof table_.source);
    return table_;
}

inline void Canvas::blend_full_u8(std::uint8_t* px, const SpanSource& s,
                                  const BlendTable*& table) noexcept {
    // A cleared pixel copies from_zero. Because the table pointer is passed by reference, it is
    // built only when the first non-zero pixel appears, and at most once per span.
    std::uint32_t current = 0;
    std::memcpy(&current, px, 4);
    if (current == 0) {
        std::memcpy(px, s.from_zero, 4);
        return;
    }
    if (table == nullptr) {
        table = &table_for(s);
    }
    px[0] = table->channel[0][px[0]];
    px[1] = table->channel[1][px[1]];
    px[2] = table->channel[2][px[2]];
    px[3] = table->channel[3][px[3]];
}

void Canvas::fill_span(const SpanSource& s, std::int32_t y, std::int32_t x1,
                       std::int32_t x2) noexcept {
    // x1..x2 and y must already be clipped; no bounds check happens here.
    std::uint8_t* px = pixel_address(x1, y);
    const std::int32_t n = x2 - x1;
    if (target_.depth == kPixelDepth8) {
        // Fewer than 48 pixels cannot repay building 256 table entries, so the 8-bit path blends
        // directly.
        if (n < kTableSpan) {
            // Too few pixels to pay for a table: the same blend, pixel by pixel.
            for (std::int32_t i = 0; i < n; ++i, px += 4) {
                std::uint32_t current = 0;
                std::memcpy(&current, px, 4);
                if (current == 0) {
                    std::memcpy(px, s.from_zero, 4);
                } else {
                    blend_u8(px, s.source, s.f, s.g);
                }
            }
            return;
        }
        const BlendTable* table = nullptr;
        std::int32_t i = 0;
        // Eight cleared pixels at a time become eight copies of what a cleared pixel becomes.
        std::uint64_t pair = 0;
        // Packs from_zero into both halves of a 64-bit word, so four words write eight
        // cleared-pixel results at once.
        std::memcpy(&pair, s.from_zero, 4);
        pair |= pair << 32;
        for (; i + 8 <= n; i += 8, px += 32) {
            std::uint64_t words[4];
            std::memcpy(words, px, sizeof words);
            // All 32 bytes zero means eight cleared pixels; anything else falls back to one pixel
            // at a time.
            if ((words[0] | words[1] | words[2] | words[3]) == 0) {
                const std::uint64_t filled[4] = {pair, pair, pair, pair};
                std::memcpy(px, filled, sizeof filled);
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                blend_full_u8(px + 4 * k, s, table);
            }
        }
        for (; i < n; ++i, px += 4) {
            blend_full_u8(px, s, table);
        }
    } else {
        // dst_a * g + f is f + dst_a * g, so all four channels share one form and vectorise.
        const float add[4] = {s.source[0], s.source[1], s.source[2], s.f};
        const float g = s.g;
        auto* fp = reinterpret_cast<float*>(px);
        for (std::int32_t i = 0; i < n; ++i, fp += 4) {
            for (int c = 0; c < 4; ++c) {
                fp[c] = add[c] + fp[c] * g;
            }
        }
    }
}

bool Canvas::fill_rows(const SpanSource& s, RenderRect rect) noexcept {
    rect = clip(rect);
    // With f = 0 every pixel would stay as it is, so fully transparent fills return before
    // touching memory.
    if (rect_empty(rect) || s.f == 0.0f) {
        return true;
    }
    for (std::int32_t y = rect.y1; y < rect.y2; ++y) {
        if (should_abort()) {
            return false;
        }
        fill_span(s, y, rect.x1, rect.x2);
    }
    return true;
}

bool Canvas::fill_rect(RenderRect rect, const Rgba& color, float opacity) noexcept {
    return fill_rows(SpanSource(color, opacity), rect);
}

bool Canvas::blit_mask(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       const std::uint8_t* mask, std::int64_t mask_stride, const Rgba& color,
                       float opacity) noexcept {
    // A mask stride shorter than the width, a null mask or a non-positive size draws nothing and
    // counts as success.
    if (mask == nullptr || w <= 0 || h <= 0 || mask_stride < w) {
        return true;
    }
    const auto limit = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    };
    // x + w and y + h are computed in 64 bits and clamped to int32 before clipping.
    const RenderRect covered = clip(
        {x, y, limit(static_cast<std::int64_t>(x) + w), limit(static_cast<std::int64_t>(y) + h)});
    if (rect_empty(covered)) {
        return true;
    }
    const float oa = clamp01(opacity) * clamp01(color.a);
    const float channels[3] = {clamp01(color.r), clamp01(color.g), clamp01(color.b)};
    // Full coverage blends exactly like a fill of the same colour: pixel by pixel at first,
    // through a table once enough pixels have asked for one.
    const SpanSource full(color, opacity);
    const BlendTable* table = nullptr;
    // Counted across the whole blit, not per row: the first 48 fully covered pixels blend
    // directly, and the rest go through blend_full_u8's table.
    std::int32_t direct_left = kTableSpan;
    // A 256-bit set of coverage values already blended over the colour in `under`, plus the
    // four-byte result for each one.
    struct Memo {
        std::uint32_t under = 0;
        std::array<std::uint64_t, 4> known{}; // which coverage values `over` holds
        std::array<std::uint32_t, 256> over;
    } memo;
    for (std::int32_t py = covered.y1; py < covered.y2; ++py) {
        if (should_abort()) {
            return false;
        }
        const std::uint8_t* row = mask + (static_cast<std::int64_t>(py) - y) * mask_stride;
        std::uint8_t* px = pixel_address(covered.x1, py);
        for (std::int32_t px_x = covered.x1; px_x < covered.x2; ++px_x, px += bytes_per_pixel_) {
            const std::uint8_t* at = row + (static_cast<std::int64_t>(px_x) - x);
            // Masks are mostly empty: skip eight clear bytes at a time.
            if (covered.x2 - px_x >= 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, at, sizeof word);
                if (word == 0) {
                    px_x += 7;
                    px += 7 * bytes_per_pixel_;
                    continue;
                }
            }
            const std::uint8_t byte = *at;
            if (byte == 0) {
                continue;
            }
            if (byte == 255 && target_.depth == kPixelDepth8) {
                if (table == nullptr && direct_left > 0) {
                    --direct_left;
                    blend_u8(px, full.source, full.f, full.g);
                } else {
                    blend_full_u8(px, full, table);
                }
                continue;
            }
            if (target_.depth == kPixelDepth8) {
                // Text mostly lies on one panel colour: the blends over the last destination
                // colour are kept, one per coverage value.
                std::uint32_t current = 0;
                std::memcpy(&current, px, 4);
                // A different destination colour drops every remembered result; `under` starts at
                // zero, so cleared pixels begin with an empty set.
                if (current != memo.under) {
                    memo.under = current;
                    memo.known.fill(0);
                }
                // Example: coverage 200 uses word 3 (200 >> 6) and bit 8 (200 & 63).
                std::uint64_t& known = memo.known[byte >> 6];
                const std::uint64_t bit = 1ull << (byte & 63);
                if ((known & bit) == 0) {
                    const float f = oa * byte_unit(byte);
                    const float g = 1.0f - f;
                    const float source[3] = {channels[0] * f, channels[1] * f, channels[2] * f};
                    blend_u8(px, source, f, g);
                    std::memcpy(&memo.over[byte], px, 4);
                    known |= bit;
                } else {
                    std::memcpy(px, &memo.over[byte], 4);
                }
            } else {
                // Float targets blend every covered pixel directly; there is no memo for float
                // colours.
                const float f = oa * byte_unit(byte);
                const float g = 1.0f - f;
                const float source[3] = {channels[0] * f, channels[1] * f, channels[2] * f};
                blend_f32(reinterpret_cast<float*>(px), source, f, g);
            }
        }
    }
    return true;
}

bool Canvas::fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, const Rgba& color,
                         float opacity) noexcept {
    if (r <= 0) {
        return true;
    }
    const SpanSource source(color, opacity);
    // Pixel centres within r + 1/2 of the centre (i*i + x*x < r*r + r + 1/4): the disc keeps
    // its 2r + 1 pixels across, and its outermost rows and columns are as wide as its curve
    // rather than single-pixel tips.
    const std::int64_t rr = static_cast<std::int64_t>(r) * r + r;
    // Rows outside the clip draw nothing; skipping them keeps huge radii cheap.
    const std::int64_t first = std::max<std::int64_t>(-static_cast<std::int64_t>(r),
                                                      static_cast<std::int64_t>(clip_.y1) - cy);
    const std::int64_t last =
        std::min<std::int64_t>(r, static_cast<std::int64_t>(clip_.y2) - 1 - cy);
    for (std::int64_t i = first; i <= last; ++i) {
        const double half_d = std::floor(std::sqrt(std::max(0.0, static_cast<double>(rr - i * i))));
        const auto half = static_cast<std::int64_t>(half_d);
        const auto to32 = [](std::int64_t v) {
            return static_cast<std::int32_t>(
                std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
        };
        const std::int64_t row = cy + i;
        const RenderRect span{to32(cx - half), to32(row), to32(cx + half + 1), to32(row + 1)};
        if (!fill_rows(source, span)) {
            return false;
        }
    }
    return true;
}

bool Canvas::fill_rounded_rect(const RenderRect& rect, std::int32_t radius, const Rgba& color,
                               float opacity) noexcept {
    if (rect_empty(rect)) {
        return true;
    }
    const std::int64_t width = static_cast<std::int64_t>(rect.x2) - rect.x1;
    const std::int64_t height = static_cast<std::int64_t>(rect.y2) - rect.y1;
    // The radius is limited to half the shorter side, so the top and bottom corner rows never
    // overlap; a radius of 0 is a plain fill.
    const std::int64_t r = std::clamp<std::int64_t>(radius, 0, std::min(width, height) / 2);
    const SpanSource source(color, opacity);
    if (r == 0) {
        return fill_rows(source, rect);
    }
    const RenderRect visible = clip(rect);
    if (rect_empty(visible)) {
        return true;
    }
    const double rd = static_cast<double>(r);
    for (std::int32_t row = visible.y1; row < visible.y2; ++row) {
        // j counts from the unclipped top edge, so clipping the rectangle does not move the
        // corners.
        const std::int64_t j = static_cast<std::int64_t>(row) - rect.y1;
        std::int64_t inset = 0;
        if (j < r) {
            // d is the distance from the row centre to the corner circle's centre row. Example r =
            // 4, row 0: d = 3.5, sqrt(16 − 12.25) ≈ 1.94, so the inset is ceil(2.06) = 3. At row
            // 3, d = 0.5 and the inset is ceil(0.03) = 1.
            const double d = rd - 0.5 - static_cast<double>(j);
            inset = static_cast<std::int64_t>(
                std::ceil(rd - std::sqrt(std::max(0.0, rd * rd - d * d))));
        } else if (j >= height - r) {
            // Mirrors the top: the last row gets u = r − 0.5, matching d on row 0, so the bottom
            // corners match the top ones.
            const double u = static_cast<double>(j + r - height) + 0.5;
            inset = static_cast<std::int64_t>(
                std::ceil(rd - std::sqrt(std::max(0.0, rd * rd - u * u))));
        }
        const RenderRect span{static_cast<std::int32_t>(rect.x1 + inset), row,
                              static_cast<std::int32_t>(rect.x2 - inset), row + 1};
        if (!fill_rows(source, span)) {
            return false;
        }
    }
    return true;
}

bool Canvas::fill_under(std::int32_t x, const std::int32_t* tops, std::int32_t count,
                        std::int32_t bottom, const Rgba& color, float opacity) noexcept {
    const SpanSource source(color, opacity);
    if (tops == nullptr || count <= 0 || source.f == 0.0f) {
        return true;
    }
    const std::int64_t x_end = static_cast<std::int64_t>(x) + count;
    // tops[k] is the top row of column x + k; only columns inside both the clip and the bounds are
    // read.
    const std::int32_t first_column =
        static_cast<std::int32_t>(std::max<std::int64_t>(x, std::max(clip_.x1, target_.bounds.x1)));
    const std::int32_t last_column = static_cast<std::int32_t>(
        std::min<std::int64_t>(x_end, std::min(clip_.x2, target_.bounds.x2)));
    if (first_column >= last_column) {
        return true;
    }
    // Starting rows at the highest visible top (no lower than bottom) skips rows where no column
    // is filled.
    std::int32_t highest = bottom;
    for (std::int32_t column = first_column; column < last_column; ++column) {
        highest = std::min(highest, tops[column - x]);
    }
    const std::int32_t first_row = std::max({highest, clip_.y1, target_.bounds.y1});
    const std::int32_t last_row = std::min({bottom, clip_.y2, target_.bounds.y2});
    for (std::int32_t row = first_row; row < last_row; ++row) {
        if (should_abort()) {
            return false;
        }
        std::int32_t column = first_column;
        // Fills each run of adjacent columns whose top is at or above this row. Example: x = 10,
        // tops {5, 3, 7}, bottom 8: row 3 fills column 11, rows 5–6 fill columns 10–11, row 7
        // fills all three.
        while (column < last_column) {
            while (column < last_column && tops[column - x] > row) {
                ++column;
            }
            const std::int32_t run = column;
            while (column < last_column && tops[column - x] <= row) {
                ++column;
            }
            if (run < column) {
                fill_span(source, row, run, column);
            }
        }
    }
    return true;
}

bool Canvas::fill_triangle(double ax, double ay, double bx, double by, double cx, double cy,
                           const Rgba& color, float opacity) noexcept {
    // Twice the signed area; a non-finite or near-zero value means the triangle covers no pixel
    // centres.
    const double area = (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
    if (!std::isfinite(area) || std::fabs(area) < kEdgeSlack) {
        return true;
    }
    // Bounding-box corners are floored or ceiled, then clamped to int32 before clipping, so huge
    // coordinates give a valid box.
    const auto bound = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    const RenderRect box =
        clip({bound(std::floor(std::min({ax, bx, cx}))), bound(std::floor(std::min({ay, by, cy}))),
              bound(std::ceil(std::max({ax, bx, cx}))), bound(std::ceil(std::max({ay, by, cy})))});
    const SpanSource source(color, opacity);
    if (rect_empty(box) || source.f == 0.0f) {
        return true;
    }
    for (std::int32_t y = box.y1; y < box.y2; ++y) {
        if (should_abort()) {
            return false;
        }
        const double py = y + 0.5;
        for (std::int32_t x = box.x1; x < box.x2; ++x) {
            const double px = x + 0.5;
            const double e0 = (py - ay) * (bx - ax) - (px - ax) * (by - ay);
            const double e1 = (py - by) * (cx - bx) - (px - bx) * (cy - by);
            const double e2 = (py - cy) * (ax - cx) - (px - cx) * (ay - cy);
            // The sign of the area picks which side of each edge is inside, so both windings fill;
            // the slack keeps centres lying on an edge.
            const bool inside = area > 0.0
                                    ? (e0 >= -kEdgeSlack && e1 >= -kEdgeSlack && e2 >= -kEdgeSlack)
                                    : (e0 <= kEdgeSlack && e1 <= kEdgeSlack && e2 <= kEdgeSlack);
            if (inside) {
                // Each covered pixel is a one-pixel span, so it always takes fill_span's direct
                // 8-bit path.
                fill_span(source, y, x, x + 1);
            }
        }
    }
    return true;
}

// The slot may hold bytes from an earlier user, so the requested length is zeroed before handing
// it out.
ScratchBuffer acquire_scratch(std::uint64_t size) noexcept {
    ScratchBuffer handle = thread_pool().take(size);
    if (handle.data != nullptr) {
        std::memset(handle.data, 0, static_cast<std::size_t>(size));
    }
    return handle;
}

void release_scratch(ScratchBuffer& buffer) noexcept {
    thread_pool().give_back(buffer);
}

std::int64_t scratch_in_use() noexcept {
    return thread_pool().in_use();
}

// Width and height are clamped to 0..int32 max, so an empty or inverted bounds asks the pool for
// zero bytes and the mask holds no buffer.
CoverageMask::CoverageMask(const RenderRect& bounds) noexcept
    : bounds_(bounds), width_(static_cast<std::int32_t>(std::clamp<std::int64_t>(
                           static_cast<std::int64_t>(bounds.x2) - bounds.x1, 0,
                           std::numeric_limits<std::int32_t>::max()))),
      height_(static_cast<std::int32_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(bounds.y2) - bounds.y1, 0,
                                   std::numeric_limits<std::int32_t>::max()))),
      buffer_(mask_pool().take(static_cast<std::uint64_t>(width_) *
                               static_cast<std::uint64_t>(height_))),
      dirty_{} {}

// Mask slots are not zeroed on take, so this clearing is what keeps the next mask on this thread
// starting from zero.
CoverageMask::~CoverageMask() {
    // Every written byte lies in the dirty rectangle; clearing it hands the buffer back zeroed.
    if (buffer_.data != nullptr && !rect_empty(dirty_)) {
        const auto span = static_cast<std::size_t>(dirty_.x2 - dirty_.x1);
        for (std::int32_t row = dirty_.y1; row < dirty_.y2; ++row) {
            std::memset(buffer_.data + (static_cast<std::int64_t>(row) - bounds_.y1) * width_ +
                            (static_cast<std::int64_t>(dirty_.x1) - bounds_.x1),
                        0, span);
        }
    }
    mask_pool().give_back(buffer_);
}

bool CoverageMask::add_capsule(Canvas& canvas, double ax, double ay, double bx, double by,
                               double line_width) noexcept {
    // Without a buffer the result is the buffer's ok flag, so a failed allocation shows up as
    // false.
    if (buffer_.data == nullptr) {
        return buffer_.ok;
    }
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by) ||
        !std::isfinite(line_width)) {
        return true;
    }
    // Half the line width, but never below half a pixel, so a hairline still covers pixel centres.
    const double t = std::max(line_width * 0.5, 0.5);
    const auto bound = [](double v, std::int32_t lo, std::int32_t hi) {
        return static_cast<std::int32_t>(
            std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
    };
    const std::int32_t row_begin = bound(std::floor(std::min(ay, by) - t), bounds_.y1, bounds_.y2);
    const std::int32_t row_end = bound(std::ceil(std::max(ay, by) + t), bounds_.y1, bounds_.y2);
    const std::int32_t col_begin = bound(std::floor(std::min(ax, bx) - t), bounds_.x1, bounds_.x2);
    const std::int32_t col_end = bound(std::ceil(std::max(ax, bx) + t), bounds_.x1, bounds_.x2);
    const double dx = bx - ax;
    const double dy = by - ay;
    const double length_sq = dx * dx + dy * dy;
    const double length = std::sqrt(length_sq);
    RenderRect written{};
    for (std::int32_t row = row_begin; row < row_end; ++row) {
        if (canvas.should_abort()) {
            // Rows written before the abort still enter the dirty rectangle, so the destructor
            // clears them.
            dirty_ = rect_union(dirty_, written);
            return false;
        }
        const double y = row + 0.5;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        const auto take = [&](double v, double w) {
            lo = std::min(lo, v);
            hi = std::max(hi, w);
        };
        // Adds the horizontal extent of the round cap centred on an endpoint at this row's centre.
        const auto disc = [&](double ex, double ey) {
            const double off = y - ey;
            if (std::fabs(off) <= t + kEdgeSlack) {
                const double half = std::sqrt(std::max(0.0, t * t - off * off));
                take(ex - half, ex + half);
            }
        };
        disc(ax, ay);
        disc(bx, by);
        if (length_sq > 0.0) {
            // A horizontal segment covers the span between its endpoints on rows within t of it;
            // the caps add the rounded ends.
            if (dy == 0.0) {
                if (std::fabs(y - ay) <= t) {
                    take(std::min(ax, bx), std::max(ax, bx));
                }
            } else if (dx == 0.0) {
                if (y >= std::min(ay, by) - kEdgeSlack && y <= std::max(ay, by) + kEdgeSlack) {
                    take(ax - t, ax + t);
                }
            } else {
                // Between the band's edges: |(x - ax) dy - (y - ay) dx| <= t L.
                const double cross = (y - ay) * dx;
                // Solving the band condition for x at this row gives x = ax + (cross ± tL) / dy;
                // the bounds are swapped when dy is negative.
                double band_lo = ax + (cross - t * length) / dy;
                double band_hi = ax + (cross + t * length) / dy;
                if (band_lo > band_hi) {
                    std::swap(band_lo, band_hi);
                }
                // Between the perpendiculars: 0 <= (x - ax) dx + (y - ay) dy <= L^2.
                const double along = (y - ay) * dy;
                // Solving the perpendicular condition for x gives ax − along / dx and ax + (L² −
                // along) / dx.
                double perp_lo = ax + (0.0 - along) / dx;
                double perp_hi = ax + (length_sq - along) / dx;
                if (perp_lo > perp_hi) {
                    std::swap(perp_lo, perp_hi);
                }
                const double v = std::max(band_lo, perp_lo);
                const double w = std::min(band_hi, perp_hi);
                if (v <= w + kEdgeSlack) {
                    take(v, std::max(v, w));
                }
            }
        }
        // No disc or band reached this row; the negated test also skips NaN bounds.
        if (!(lo <= hi)) {
            continue;
        }
        // Keeps columns whose centres lie in [lo, hi]. Example: lo 2.3 and hi 5.6 give first
        // ceil(1.8) = 2 and last floor(5.1) = 5, so columns 2 to 5.
        const double first = std::ceil(lo - 0.5 - kEdgeSlack);
        const double last = std::floor(hi - 0.5 + kEdgeSlack);
        const std::int32_t c1 = bound(first, col_begin, col_end);
        const std::int32_t c2 = bound(last + 1.0, col_begin, col_end);
        if (c1 >= c2) {
            continue;
        }
        std::uint8_t* bytes = buffer_.data +
                              (static_cast<std::int64_t>(row) - bounds_.y1) * width_ +
                              (static_cast<std::int64_t>(c1) - bounds_.x1);
        // Coverage is binary: a pixel is fully in (255) or left unchanged.
        std::memset(bytes, 255, static_cast<std::size_t>(c2 - c1));
        written = rect_union(written, RenderRect{c1, row, c2, row + 1});
    }
    dirty_ = rect_union(dirty_, written);
    return true;
}

// Only the dirty rectangle is blitted, stepping by the mask's full width per row.
bool CoverageMask::composite(Canvas& canvas, const Rgba& color, float opacity) const noexcept {
    if (rect_empty(dirty_) || buffer_.data == nullptr) {
        return true;
    }
    const std::uint8_t* origin = buffer_.data +
                                 (static_cast<std::int64_t>(dirty_.y1) - bounds_.y1) * width_ +
                                 (static_cast<std::int64_t>(dirty_.x1) - bounds_.x1);
    return canvas.blit_mask(dirty_.x1, dirty_.y1, dirty_.x2 - dirty_.x1, dirty_.y2 - dirty_.y1,
                            origin, width_, color, opacity);
}

// Both masks must share origin, size and buffer length, or nothing changes and false is returned.
bool CoverageMask::subtract(const CoverageMask& other) noexcept {
    if (bounds_.x1 != other.bounds_.x1 || bounds_.y1 != other.bounds_.y1 ||
        width_ != other.width_ || height_ != other.height_ || buffer_.size != other.buffer_.size) {
        return false;
    }
    // Outside the other mask's dirty rectangle its bytes are zero, so only the overlap can clear
    // anything; this mask's dirty rectangle is left as it was.
    const RenderRect both = rect_intersect(dirty_, other.dirty_);
    if (rect_empty(both) || buffer_.data == nullptr) {
        return true;
    }
    for (std::int32_t row = both.y1; row < both.y2; ++row) {
        const std::int64_t offset = (static_cast<std::int64_t>(row) - bounds_.y1) * width_;
        for (std::int32_t col = both.x1; col < both.x2; ++col) {
            const std::int64_t index = offset + (static_cast<std::int64_t>(col) - bounds_.x1);
            if (other.buffer_.data[index] != 0) {
                buffer_.data[index] = 0;
            }
        }
    }
    return true;
}

} // namespace vtc
